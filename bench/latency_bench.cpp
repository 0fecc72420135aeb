// Start latency: how many frames of a device's output pass between BASS_ChannelPlay and
// the cart's first frame, pulling the mix in buffers of 256, 512 and 1024 frames. A start
// takes effect at the next mix, so the next buffer should begin with the cart's frame 0.
// Two starts per round: right after the stream is made (nothing but the head ready yet),
// and a restart after a stop.
//
// The cart's own first frames come from our Decoder and Converter run separately (the
// same code, so the same samples to the bit); played at volume 100 the mix must hold
// them unchanged.

#include "bench_support.h"
#include "converter.h"
#include "decoder.h"
#include "mixer_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace rondelia;

constexpr int kRate = 48000;
constexpr std::size_t kLookFrames = 4096;
constexpr std::size_t kMatchFrames = 256;

std::vector<float> firstFrames(const std::string& path) {
    auto opened = audio::openDecoder(path);
    auto decoder = opened ? std::move(*opened) : nullptr;
    if (!decoder) return {};
    auto made = audio::Converter::create(*decoder, kRate);
    if (!made) return {};
    audio::Converter& converter = **made;
    std::vector<float> frames(kLookFrames * 2);
    frames.resize(converter.produce(frames.data(), kLookFrames) * 2);
    return frames;
}

// Frames of `mix` before the cart's first frames appear; -1 when they do not appear
// (or something else is heard before them).
long delayOf(const std::vector<float>& mix, const std::vector<float>& cart) {
    std::size_t audible = 0; // the cart's first frame that cannot be mistaken for silence
    while (audible * 2 < cart.size() &&
           std::fabs(cart[audible * 2]) + std::fabs(cart[audible * 2 + 1]) < 1e-3f)
        ++audible;
    if ((audible + kMatchFrames) * 2 > cart.size()) return -1;
    for (std::size_t delay = 0; (delay + audible + kMatchFrames) * 2 <= mix.size(); ++delay) {
        if (!std::equal(cart.begin() + long(audible * 2),
                        cart.begin() + long((audible + kMatchFrames) * 2),
                        mix.begin() + long((delay + audible) * 2)))
            continue;
        const bool silentBefore = std::all_of(mix.begin(), mix.begin() + long(delay * 2),
                                              [](float s) { return s == 0.0f; });
        return silentBefore ? long(delay) : -1;
    }
    return -1;
}

void startLatency(benchmark::State& state, const char* file) {
    const auto buffer = std::size_t(state.range(0));
    const std::string path = bench::fixture(state, file);
    if (path.empty()) return;
    const std::vector<float> cart = firstFrames(path);
    testing::MixerHarness harness;
    const std::size_t pulled = (kLookFrames + buffer - 1) / buffer * buffer;
    std::vector<float> mix(pulled * 2);
    const auto afterPlay = [&] {
        for (std::size_t done = 0; done < pulled; done += buffer)
            harness.backend().pullInto(1, mix.data() + done * 2, buffer);
        return delayOf(mix, cart);
    };
    long worst = 0;
    std::int64_t starts = 0;
    for (auto _ : state) {
        const HSTREAM stream = harness.create(path);
        if (!stream) return state.SkipWithError("cannot create a stream");
        harness.backend().pullInto(1, mix.data(), buffer); // the device runs before the start
        long delays[2];
        BASS_ChannelPlay(stream, false);
        delays[0] = afterPlay();
        BASS_ChannelStop(stream);
        harness.backend().pullInto(1, mix.data(), buffer);
        audio::waitForDecoder();
        BASS_ChannelPlay(stream, true);
        delays[1] = afterPlay();
        BASS_StreamFree(stream);
        harness.backend().pullInto(1, mix.data(), buffer);
        for (const long delay : delays) {
            if (delay < 0) return state.SkipWithError("the cart's first frames never came");
            worst = std::max(worst, delay);
            ++starts;
        }
    }
    state.counters["delay_frames"] = double(worst);
    state.counters["delay_buffers"] = double(worst) / double(buffer);
    state.counters["starts"] = double(starts);
}

void BM_StartLatencyMp3(benchmark::State& state) {
    startLatency(state, "jingle.mp3");
}
BENCHMARK(BM_StartLatencyMp3)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_StartLatencyWav(benchmark::State& state) {
    startLatency(state, "mix48k.wav");
}
BENCHMARK(BM_StartLatencyWav)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace
