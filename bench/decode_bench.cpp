// Decoding the 3-minute MP3 (44.1 kHz stereo, 128 kbit/s): our Decoder alone against
// libmpg123 called directly, and our Decoder plus Converter (to 48 kHz float) against
// ffmpeg doing the same with the same resampler.
//
// Each round runs the contenders one after the other, so that on a shared machine they
// meet the same conditions; the figures are medians over the rounds of the CPU time of
// the decoding thread, and for ffmpeg of the child process. ffmpeg's start-up (loading,
// probing the file, building the filter graph) is measured by the same command with its
// output cut to 10 ms, and subtracted by the report.

#include "bench_support.h"
#include "converter.h"
#include "decoder.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <vector>

namespace {

using namespace rondelia;

constexpr std::size_t kChunkFrames = 4096; // what the converter asks of a decoder
constexpr int kDeviceRate = 48000;
const char* const kCart = "cart3min.mp3";

// Frames read; -1 when the file cannot be opened.
std::int64_t decodeOurs(const std::string& path, std::vector<float>& out) {
    auto opened = audio::openDecoder(path);
    auto decoder = opened ? std::move(*opened) : nullptr;
    if (!decoder) return -1;
    std::int64_t frames = 0;
    for (std::size_t got = kChunkFrames; got == kChunkFrames;) {
        got = decoder->read(out.data(), kChunkFrames);
        frames += std::int64_t(got);
    }
    benchmark::DoNotOptimize(out.data());
    return frames;
}

void allowFloatOutput(mpg123_handle* mh) {
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
}

// libmpg123 as a program would use it without our wrapper: its own file reading, float
// output at the file's rate, the same flags as ours.
std::int64_t decodeMpg123(const std::string& path, std::vector<float>& out) {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return -1;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_param(mh, MPG123_PREFRAMES, 32, 0);
    allowFloatOutput(mh);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(mh, path.c_str()) != MPG123_OK ||
        mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
        mpg123_delete(mh);
        return -1;
    }
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_FLOAT_32);
    std::int64_t frames = 0;
    const std::size_t frameBytes = sizeof(float) * std::size_t(channels);
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(mh, reinterpret_cast<unsigned char*>(out.data()),
                                       kChunkFrames * frameBytes, &done);
        frames += std::int64_t(done / frameBytes);
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    benchmark::DoNotOptimize(out.data());
    mpg123_close(mh);
    mpg123_delete(mh);
    return frames;
}

std::int64_t decodeConvertOurs(const std::string& path, std::vector<float>& out) {
    auto opened = audio::openDecoder(path);
    auto decoder = opened ? std::move(*opened) : nullptr;
    if (!decoder) return -1;
    auto made = audio::Converter::create(*decoder, kDeviceRate);
    if (!made) return -1;
    audio::Converter& converter = **made;
    std::int64_t frames = 0;
    for (std::size_t got = kChunkFrames; got == kChunkFrames;) {
        got = converter.produce(out.data(), kChunkFrames);
        frames += std::int64_t(got);
    }
    benchmark::DoNotOptimize(out.data());
    return frames;
}

// CPU milliseconds of the calling thread that `work` takes.
template <typename Work> double cpuMs(Work&& work) {
    const double start = bench::threadCpuSeconds();
    work();
    return (bench::threadCpuSeconds() - start) * 1e3;
}

void BM_DecodeVsMpg123(benchmark::State& state) {
    const std::string path = bench::fixture(state, kCart);
    if (path.empty()) return;
    mpg123_init();
    std::vector<float> out(kChunkFrames * 2);
    std::vector<double> ours, direct;
    std::int64_t oursFrames = 0, directFrames = 0;
    for (auto _ : state) {
        ours.push_back(cpuMs([&] { oursFrames = decodeOurs(path, out); }));
        direct.push_back(cpuMs([&] { directFrames = decodeMpg123(path, out); }));
        if (oursFrames < 0 || directFrames < 0) return state.SkipWithError("cannot decode");
    }
    if (oursFrames != directFrames)
        return state.SkipWithError("the decoders disagree on the length");
    state.counters["ours_ms"] = bench::median(ours);
    state.counters["mpg123_ms"] = bench::median(direct);
    state.counters["frames"] = double(oursFrames);
}
BENCHMARK(BM_DecodeVsMpg123)->Unit(benchmark::kMillisecond)->Iterations(12);

std::vector<std::string> ffmpegCommand(const std::string& path, bool convert, bool startupOnly) {
    std::vector<std::string> args{"ffmpeg", "-v", "quiet", "-i", path};
    if (convert) args.insert(args.end(), {"-af", "aresample=resampler=soxr", "-ar", "48000"});
    if (startupOnly) args.insert(args.end(), {"-t", "0.01"});
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

void BM_DecodeConvertVsFfmpeg(benchmark::State& state) {
    const std::string path = bench::fixture(state, kCart);
    if (path.empty()) return;
    const auto whole = ffmpegCommand(path, true, false);
    const auto startup = ffmpegCommand(path, true, true);
    // Where ffmpeg's time goes: decoding alone (to 16-bit, what its null output takes).
    const auto decodeOnly = ffmpegCommand(path, false, false);
    std::vector<float> out(kChunkFrames * 2);
    std::vector<double> ours, oursDecode, ffWhole, ffStartup, ffDecode;
    for (auto _ : state) {
        std::int64_t frames = 0;
        ours.push_back(cpuMs([&] { frames = decodeConvertOurs(path, out); }));
        oursDecode.push_back(cpuMs([&] { decodeOurs(path, out); }));
        if (frames < 0) return state.SkipWithError("cannot decode");
        for (auto [command, into] : {std::pair{&whole, &ffWhole}, std::pair{&startup, &ffStartup},
                                     std::pair{&decodeOnly, &ffDecode}}) {
            const double cpu = bench::childCpuSeconds(*command);
            if (cpu < 0) return state.SkipWithError("ffmpeg failed");
            into->push_back(cpu * 1e3);
        }
    }
    state.counters["ours_ms"] = bench::median(ours);
    state.counters["ours_decode_ms"] = bench::median(oursDecode);
    state.counters["ffmpeg_ms"] = bench::median(ffWhole);
    state.counters["ffmpeg_startup_ms"] = bench::median(ffStartup);
    state.counters["ffmpeg_decode_ms"] = bench::median(ffDecode);
}
BENCHMARK(BM_DecodeConvertVsFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace
