// Carts on air: N streams of the 3-minute MP3 (44.1 kHz, so every one is decoded and
// converted to 48 kHz) playing at once on one device, mixed in 1024-frame buffers. The
// figure is the CPU time of the whole process (the decoder thread and the mixing) per
// second of audio, as a share of one core. The audio is pulled as fast as the machine
// goes; every 8 buffers the decoder thread is allowed to catch up, and the rings are
// brought back to full at both ends of the measurement, so the decoding measured is
// exactly the audio played.

#include "bench_support.h"
#include "mixer_harness.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace rondelia;

constexpr std::size_t kBuffer = 1024;
constexpr std::size_t kBuffersBetweenWaits = 8;
constexpr double kWarmUpSeconds = 2.0; // past the heads, into steady refilling
constexpr int kRate = 48000;

// Longer for few carts, whose figure is small and so more easily swayed.
double measuredSeconds(int carts) {
    return carts >= 16 ? 30.0 : 60.0;
}

// Pulls `seconds` of audio; returns how many times a stream was found stalled.
std::int64_t play(testing::MixerHarness& harness, const std::vector<HSTREAM>& streams,
                  double seconds, std::vector<float>& out) {
    std::int64_t stalls = 0;
    const auto buffers = std::size_t(seconds * kRate / double(kBuffer));
    for (std::size_t i = 1; i <= buffers; ++i) {
        harness.backend().pullInto(1, out.data(), kBuffer);
        benchmark::DoNotOptimize(out.data());
        if (i % kBuffersBetweenWaits == 0) {
            for (const HSTREAM stream : streams)
                stalls += BASS_ChannelIsActive(stream) == BASS_ACTIVE_STALLED;
            audio::waitForDecoder();
        }
    }
    return stalls;
}

// The carts of one run on one virtual device: state.range(0) streams of the 3-minute MP3.
struct Carts {
    testing::MixerHarness harness;
    std::vector<HSTREAM> streams;
    std::vector<float> out = std::vector<float>(kBuffer * 2); // one stereo buffer
};

// Creates the carts, lets the decoder fill their rings and starts them all; null, with
// `state` skipped, when the file is missing or a stream cannot be created.
std::unique_ptr<Carts> startCarts(benchmark::State& state) {
    const std::string path = bench::fixture(state, "cart3min.mp3");
    if (path.empty()) return nullptr;
    auto carts = std::make_unique<Carts>();
    for (int i = 0; i < int(state.range(0)); ++i) {
        const HSTREAM stream = carts->harness.create(path);
        if (!stream) {
            state.SkipWithError("cannot create a stream");
            return nullptr;
        }
        carts->streams.push_back(stream);
    }
    audio::waitForDecoder();
    for (const HSTREAM stream : carts->streams) BASS_ChannelPlay(stream, false);
    return carts;
}

void BM_Carts(benchmark::State& state) {
    const auto carts = startCarts(state);
    if (!carts) return;
    auto& [harness, streams, out] = *carts;
    play(harness, streams, kWarmUpSeconds, out);

    const double seconds = measuredSeconds(int(streams.size()));
    double cpu = 0;
    double wall = 0;
    std::int64_t stalls = 0;
    for (auto _ : state) {
        audio::waitForDecoder();
        const double cpuStart = bench::processCpuSeconds();
        const double wallStart = bench::wallSeconds();
        stalls += play(harness, streams, seconds, out);
        audio::waitForDecoder();
        cpu = bench::processCpuSeconds() - cpuStart;
        wall = bench::wallSeconds() - wallStart;
    }
    for (const HSTREAM stream : streams)
        if (BASS_ChannelIsActive(stream) != BASS_ACTIVE_PLAYING) ++stalls;
    state.counters["core_percent"] = cpu / seconds * 100.0;
    state.counters["times_real_time"] = seconds / wall;
    state.counters["stalls"] = double(stalls);
}
BENCHMARK(BM_Carts)->Arg(0)->Arg(1)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same carts pulled at the pace of a real device (a 1024-frame buffer every 21.3 ms, as a
// sound server asks), with the decoder threads left to their own timing: the process's CPU
// and how often its threads gave up the processor, per second of sound. What the program
// costs on air, where waking decoder threads more often than there is work shows.
std::int64_t contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::int64_t(usage.ru_nvcsw) + std::int64_t(usage.ru_nivcsw);
}

void BM_CartsAtDevicePace(benchmark::State& state) {
    const auto carts = startCarts(state);
    if (!carts) return;
    auto& [harness, streams, out] = *carts;
    const auto period = std::chrono::nanoseconds(std::int64_t(1e9 * double(kBuffer) / kRate));
    const auto pace = [&](double seconds) {
        std::int64_t stalls = 0;
        auto due = std::chrono::steady_clock::now();
        const auto buffers = std::size_t(seconds * kRate / double(kBuffer));
        for (std::size_t i = 0; i < buffers; ++i) {
            harness.backend().pullInto(1, out.data(), kBuffer);
            benchmark::DoNotOptimize(out.data());
            due += period;
            std::this_thread::sleep_until(due);
        }
        for (const HSTREAM stream : streams)
            stalls += BASS_ChannelIsActive(stream) != BASS_ACTIVE_PLAYING;
        return stalls;
    };
    pace(kWarmUpSeconds);
    constexpr double kSeconds = 20.0;
    double cpu = 0;
    std::int64_t switches = 0;
    std::int64_t stalls = 0;
    for (auto _ : state) {
        const double cpuStart = bench::processCpuSeconds();
        const std::int64_t switchesStart = contextSwitches();
        stalls += pace(kSeconds);
        cpu = bench::processCpuSeconds() - cpuStart;
        switches = contextSwitches() - switchesStart;
    }
    state.counters["core_percent"] = cpu / kSeconds * 100.0;
    state.counters["switches_per_s"] = double(switches) / kSeconds;
    state.counters["stalls"] = double(stalls);
}
BENCHMARK(BM_CartsAtDevicePace)->Arg(0)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
