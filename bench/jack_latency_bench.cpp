// Play call to first sample on JACK: the library on its JACK output, a private server
// (jackd with its dummy driver, 48 kHz, a 128-frame period, two playback ports) and one
// stereo cart, a square wave loud from its very first frame, recorded by a client of the
// benchmark's own connected from our ports. Each iteration waits a random part of a
// period (an operator's press falls anywhere in it), reads the server's clock
// (jack_frame_time, the frame time now) and calls BASS_ChannelPlay; the recorder's process
// callback dates the first loud frame at the start of its period (jack_last_frame_time)
// plus its index in it. The recorder runs after our client in the same period, so the
// figure is what the graph delivers to the card: add the card's own latency for the ear.
//
// Counters (ms unless said):
//   play_to_sample, play_to_sample_median, _p90, _p99, _max   the figure (also the time)
//   wall_median, wall_p99  the same on the steady clock: from the play call to the moment
//                       the recorder's period began, plus the frame's index at the rate
//                       (a check on the server's clock, which a late dummy driver skews)
//   period              one period at the server's size and rate; the goal for the
//                       median is at most one period plus 1 ms
//   playback_latency    what the server says its physical playback ports add after the
//                       graph (the dummy driver's: two periods), beside the figure
//   xruns, dry_rings    the output's xruns and the cart's ring running dry (counts)
//
// Run: build/bench/jack_latency_bench. Needs jackd; skipped with a message without it.

#include "bench_support.h"
#include "dropouts.h"
#include "engine_hooks.h"
#include "fixtures.h"
#include "jack_backend.h"
#include "jack_server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace rt = rondelia::testing;
using namespace std::chrono_literals;
using rondelia::bench::percentile;

constexpr int kRate = 48000;
constexpr int kPeriod = 128;
constexpr float kLevel = 0.5f;
constexpr float kHeard = 0.25f;
constexpr float kSilent = 1e-4f;

// Until a whole period of our ports is silent; false after `timeout`.
bool waitForSilence(rt::JackRecorder& recorder, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<float> heard = recorder.record(kPeriod, 1s);
        if (!heard.empty() &&
            std::all_of(heard.begin(), heard.end(), [](float s) { return std::fabs(s) < kSilent; }))
            return true;
    }
    return false;
}

void playToFirstSample(benchmark::State& state) {
    if (!rt::JackServer::installed()) return state.SkipWithError("jackd is not installed");
    rt::JackServer server({.playbackPorts = 2, .rate = kRate, .periodFrames = kPeriod});
    if (!server.running()) return state.SkipWithError(server.error().c_str());
    server.useForClients();
    rondelia::audio::useBackend(rondelia::audio::makeJackBackend());
    if (!BASS_Init(1, kRate, 0, nullptr, nullptr))
        return state.SkipWithError("the JACK device does not open");

    rt::TempDir dir;
    rt::Signal square;
    square.rate = kRate;
    square.samples.resize(std::size_t(10 * kRate * 2));
    for (std::size_t i = 0; i < square.samples.size() / 2; ++i)
        square.samples[2 * i] = square.samples[2 * i + 1] = (i / 24) % 2 == 0 ? kLevel : -kLevel;
    const std::string file = rt::writeWav(dir, "square.wav", square, rt::WavSample::Float32);
    const HSTREAM stream = BASS_StreamCreateFile(false, file.c_str(), 0, 0, 0);
    if (!stream) return state.SkipWithError("cannot create the cart");
    rondelia::audio::waitForDecoder();

    const std::vector<std::string> ports = {"Rondelia:" + rondelia::audio::jackPortName(2, 0),
                                            "Rondelia:" + rondelia::audio::jackPortName(2, 1)};
    rt::JackRecorder recorder(ports);
    if (!recorder.ready()) return state.SkipWithError(recorder.error().c_str());
    jack_latency_range_t playback{};
    if (jack_port_t* card = jack_port_by_name(recorder.client(), "system:playback_1"))
        jack_port_get_latency_range(card, JackPlaybackLatency, &playback);
    const double periodMs =
        1000.0 * jack_get_buffer_size(recorder.client()) / jack_get_sample_rate(recorder.client());

    std::vector<double> figures, wallFigures;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> offsetUs(0, int(periodMs * 1000));
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
        recorder.arm(kHeard);
        const jack_nframes_t played = jack_frame_time(recorder.client());
        const auto playedAt = std::chrono::steady_clock::now();
        BASS_ChannelPlay(stream, true);
        const auto onset = recorder.waitForOnset(2000ms);
        if (!onset) {
            state.SkipWithError("no sound within 2 s of the play call");
            break;
        }
        // Frame times wrap at 2^32: the difference is right across the wrap.
        const double ms = 1000.0 * double(std::int32_t(onset->frameTime - played)) / kRate;
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        figures.push_back(ms);
        wallFigures.push_back(
            std::chrono::duration<double, std::milli>(onset->at - playedAt).count());
        BASS_ChannelStop(stream);
        if (!waitForSilence(recorder, 2s)) {
            state.SkipWithError("the cart did not stop");
            break;
        }
        rondelia::audio::waitForDecoder(); // the next start is ready, as after a press
    }
    const rondelia::audio::Dropouts dropouts = rondelia::audio::dropouts();
    BASS_StreamFree(stream);
    BASS_Free();
    if (figures.empty()) return;
    state.counters["play_to_sample"] =
        std::accumulate(figures.begin(), figures.end(), 0.0) / double(figures.size());
    state.counters["play_to_sample_median"] = percentile(figures, 0.5);
    state.counters["play_to_sample_p90"] = percentile(figures, 0.9);
    state.counters["play_to_sample_p99"] = percentile(figures, 0.99);
    state.counters["play_to_sample_max"] = *std::max_element(figures.begin(), figures.end());
    state.counters["wall_median"] = percentile(wallFigures, 0.5);
    state.counters["wall_p99"] = percentile(wallFigures, 0.99);
    state.counters["period"] = periodMs;
    state.counters["playback_latency"] = 1000.0 * playback.max / kRate;
    state.counters["xruns"] =
        dropouts.outputs.empty() ? 0.0 : double(dropouts.outputs.front().underflows);
    state.counters["dry_rings"] = double(dropouts.dryRings);
}

BENCHMARK(playToFirstSample)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
