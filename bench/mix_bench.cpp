// The mixer: 64 playing stereo streams whose volume changes every buffer (so every
// buffer is a gain ramp), mixed by Device::render through the virtual device, per output
// frame. Beside it, the floor that memory sets: reading 64 streams' frames (8 bytes each)
// at the bandwidth of one thread reading a buffer far larger than the caches.
//
// The streams are 48 kHz WAV files, looped, so nothing is converted and the rings are
// refilled by a cheap copy; the decoder thread catches up (untimed) before each round of
// buffers, and a round takes less than a ring holds, so no stream ever runs dry.
//
// Both are timed by the thread's CPU clock, so that other programs taking the core away
// on a busy machine do not count.

#include "bench_support.h"
#include "mixer_harness.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace rondelia;

constexpr int kStreams = 64;
constexpr std::size_t kRoundFrames = 16384; // half a stream's ring

void BM_Mix64(benchmark::State& state) {
    const auto buffer = std::size_t(state.range(0));
    const std::string path = bench::fixture(state, "mix48k.wav");
    if (path.empty()) return;
    testing::MixerHarness harness;
    std::vector<HSTREAM> streams;
    for (int i = 0; i < kStreams; ++i) {
        const HSTREAM stream = harness.create(path, BASS_SAMPLE_LOOP);
        if (!stream) return state.SkipWithError("cannot create a stream");
        streams.push_back(stream);
    }
    for (const HSTREAM stream : streams) BASS_ChannelPlay(stream, false);

    std::vector<float> out(buffer * 2);
    double seconds = 0;
    std::int64_t frames = 0;
    std::int64_t stalls = 0;
    int volumeStep = 0;
    for (auto _ : state) {
        audio::waitForDecoder();
        double round = 0;
        for (std::size_t done = 0; done < kRoundFrames; done += buffer) {
            ++volumeStep;
            for (int i = 0; i < kStreams; ++i)
                BASS_ChannelSetAttributes(streams[std::size_t(i)], -1, 40 + (volumeStep + i) % 60,
                                          -1);
            const double start = bench::threadCpuSeconds();
            harness.backend().pullInto(1, out.data(), buffer);
            round += bench::threadCpuSeconds() - start;
            benchmark::DoNotOptimize(out.data());
        }
        for (const HSTREAM stream : streams)
            stalls += BASS_ChannelIsActive(stream) == BASS_ACTIVE_STALLED;
        state.SetIterationTime(round);
        seconds += round;
        frames += std::int64_t(kRoundFrames);
    }
    state.counters["ns_per_frame"] = seconds * 1e9 / double(frames);
    state.counters["stalls"] = double(stalls);
}
BENCHMARK(BM_Mix64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// One thread summing 512 MiB, far beyond every cache level.
void BM_ReadBandwidth(benchmark::State& state) {
    constexpr std::size_t kBytes = std::size_t(512) << 20;
    static std::vector<std::uint64_t> data = [] {
        std::vector<std::uint64_t> v(kBytes / sizeof(std::uint64_t));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
        return v;
    }();
    double seconds = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const double start = bench::threadCpuSeconds();
        std::uint64_t sum = 0;
        for (const std::uint64_t x : data) sum += x;
        benchmark::DoNotOptimize(sum);
        const double took = bench::threadCpuSeconds() - start;
        state.SetIterationTime(took);
        seconds += took;
        bytes += std::int64_t(kBytes);
    }
    state.counters["bytes_per_second"] = double(bytes) / seconds;
    // 64 stereo streams of 4-byte samples: 512 bytes to read for every output frame.
    state.counters["floor_ns_per_frame"] = 64.0 * 8.0 / (double(bytes) / seconds) * 1e9;
}
BENCHMARK(BM_ReadBandwidth)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

} // namespace
