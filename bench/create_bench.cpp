// Making a stream: BASS_StreamCreateFile on a 48 kHz device opens the file and reads its
// headers before it returns; its first second (the head) is decoded and converted by a
// loader thread afterwards, untimed here. Timed for a 5-second
// jingle and a 60-minute MP3 (both 44.1 kHz), with the files in the page cache, by the
// wall clock and by the thread's CPU time. Then the memory that a loaded, idle stream
// holds (head, ring, decoder and resampler state), from the growth of the resident set
// over 200 streams.

#include "bench_support.h"
#include "mixer_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <vector>

namespace {

using namespace rondelia;

void createStream(benchmark::State& state, const char* file) {
    const std::string path = bench::fixture(state, file);
    if (path.empty()) return;
    testing::MixerHarness harness;
    std::vector<float> out(1024 * 2);
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const double wallStart = bench::wallSeconds();
        const double cpuStart = bench::threadCpuSeconds();
        const HSTREAM stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
        cpu.push_back(bench::threadCpuSeconds() - cpuStart);
        wall.push_back(bench::wallSeconds() - wallStart);
        if (!stream) return state.SkipWithError("cannot create the stream");
        state.SetIterationTime(wall.back());
        // Untimed: let it go, and let the decoder thread finish with it, so that the next
        // creation does not share the machine with its refilling.
        BASS_StreamFree(stream);
        harness.backend().pullInto(1, out.data(), 1024);
        audio::waitForDecoder();
    }
    // The wall clock is what the caller waits; on a busy machine it also counts other
    // programs' turns on the core, which the thread's CPU time leaves out.
    state.counters["wall_median_ms"] = bench::median(wall) * 1e3;
    state.counters["wall_max_ms"] = *std::max_element(wall.begin(), wall.end()) * 1e3;
    state.counters["cpu_median_ms"] = bench::median(cpu) * 1e3;
}

void BM_CreateJingle(benchmark::State& state) {
    createStream(state, "jingle.mp3");
}
BENCHMARK(BM_CreateJingle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_CreateLong(benchmark::State& state) {
    createStream(state, "long60min.mp3");
}
BENCHMARK(BM_CreateLong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void idleStreamMemory(benchmark::State& state, const char* file) {
    constexpr int kStreams = 200;
    const std::string path = bench::fixture(state, file);
    if (path.empty()) return;
    double rssPerStream = 0;
    double heapPerStream = 0;
    for (auto _ : state) {
        testing::MixerHarness harness;
        // One stream first: libraries' one-time set-up is not a stream's cost.
        const HSTREAM first = harness.create(path);
        if (!first) return state.SkipWithError("cannot create a stream");
        audio::waitForDecoder();
        // Memory that earlier benchmarks gave back stays resident in the allocator's free
        // lists, where new streams would find it without growing the resident set.
        malloc_trim(0);
        const std::int64_t rss = bench::residentBytes();
        const std::int64_t heap = bench::heapInUseBytes();
        for (int i = 0; i < kStreams; ++i)
            if (!harness.create(path)) return state.SkipWithError("cannot create a stream");
        audio::waitForDecoder(); // rings filled: the steady state of an idle stream
        rssPerStream = double(bench::residentBytes() - rss) / kStreams;
        heapPerStream = double(bench::heapInUseBytes() - heap) / kStreams;
    }
    state.counters["rss_KiB_per_stream"] = rssPerStream / 1024.0;
    state.counters["heap_KiB_per_stream"] = heapPerStream / 1024.0;
}

void BM_IdleStreamMemoryCart(benchmark::State& state) {
    idleStreamMemory(state, "cart3min.mp3");
}
BENCHMARK(BM_IdleStreamMemoryCart)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleStreamMemoryWav(benchmark::State& state) {
    idleStreamMemory(state, "mix48k.wav");
}
BENCHMARK(BM_IdleStreamMemoryWav)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
