// The file decoders: every format from files made by Debian's encoders, opened by content,
// with exact lengths, the right samples and sample-accurate seeks; and damaged input.

#include "decoder.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

// libsndfile 1.2.0 leaks the Vorbis info (5.7 kB) when it fails to open an Ogg file whose
// headers are cut short; the cut-file test makes one. Not ours to fix, and small. Named by
// library too, for a run whose leak frames carry only their library's name.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vorbis_info_init\nleak:libvorbis.so\n";
}

namespace {

using namespace rondelia::audio;
using namespace rondelia::testing;
namespace fs = std::filesystem;

std::unique_ptr<Decoder> mustOpen(const std::string& path) {
    auto opened = openDecoder(path);
    auto decoder = opened ? std::move(*opened) : nullptr;
    EXPECT_NE(decoder, nullptr) << path;
    return decoder;
}

// Reads to the end in chunks of an odd size, checking the read contract on the way: every
// read is full until one short read, and nothing comes after it.
Signal readToEnd(Decoder& decoder, std::size_t chunk = 1001) {
    Signal signal;
    signal.rate = decoder.sampleRate();
    signal.channels = decoder.channels();
    std::vector<float> buffer(chunk * std::size_t(signal.channels));
    for (;;) {
        const std::size_t got = decoder.read(buffer.data(), chunk);
        EXPECT_LE(got, chunk);
        signal.samples.insert(signal.samples.end(), buffer.begin(),
                              buffer.begin() + std::ptrdiff_t(got * std::size_t(signal.channels)));
        if (got < chunk) break;
    }
    EXPECT_EQ(decoder.read(buffer.data(), chunk), 0u) << "a read after the end";
    return signal;
}

// Where `decoded` holds `original`: the lag L with decoded[i + L] closest to original[i]
// over a stretch in the middle, and the signal-to-noise ratio over the whole overlap at L.
struct Alignment {
    std::int64_t lag = 0;
    double snrDb = 0;
};

Alignment align(const Signal& original, const Signal& decoded, std::int64_t maxLag) {
    const int channels = original.channels;
    const std::int64_t window = 4096;
    const std::int64_t start = original.frames() / 3;
    Alignment best;
    double bestError = INFINITY;
    for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
        if (start + lag < 0 || start + lag + window > decoded.frames()) continue;
        double error = 0;
        for (std::int64_t i = start; i < start + window; ++i)
            for (int c = 0; c < channels; ++c) {
                const double d = decoded.at(i + lag, c) - original.at(i, c);
                error += d * d;
            }
        if (error < bestError) {
            bestError = error;
            best.lag = lag;
        }
    }
    double power = 0;
    double noise = 0;
    for (std::int64_t i = 0; i < original.frames(); ++i) {
        if (i + best.lag < 0 || i + best.lag >= decoded.frames()) continue;
        for (int c = 0; c < channels; ++c) {
            const double o = original.at(i, c);
            const double d = decoded.at(i + best.lag, c) - o;
            power += o * o;
            noise += d * d;
        }
    }
    best.snrDb = 10 * std::log10(power / std::max(noise, 1e-30));
    return best;
}

// ----------------------------------------------------------------------------------------
// Every format

enum class Length {
    // The encoded signal's frame count, known when the file is opened (PCM and Vorbis, and
    // MP3 with a LAME header: gapless decoding drops the encoder's delay and padding).
    Original,
    // MPEG without a LAME/Xing header: every frame decoded whole, encoder delay and padding
    // included, so a multiple of the frame size; an estimate until scan() has counted it.
    WholeFrames,
};

using Writer = std::function<std::string(const TempDir&, const std::string&, const Signal&)>;

struct FormatCase {
    std::string name;
    std::string extension;      // the usual one
    std::string wrongExtension; // the same content under a misleading name
    int rate = 0;
    int channels = 0;
    Writer write;
    Length length = Length::Original;
    float maxDifference = 0; // lossless: largest difference from the original sample
    double minSnrDb = 0;     // lossy: against the original, after aligning
    int samplesPerFrame = 0; // MPEG
    // Without gapless information: where the signal starts in the decoded stream (the
    // encoder's delay, plus libmpg123's decoder delay for layer III).
    std::int64_t delay = 0;
    // How far the length estimate at open may be off (MPEG without a frame count: from the
    // first frame's bitrate, which in a VBR stream says little).
    double estimateError = 0.1;
    bool lossy() const { return minSnrDb > 0; }
    bool mpeg() const { return samplesPerFrame > 0; }
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) {
    return out << c.name;
}

Writer wav(WavSample sample) {
    return [=](const TempDir& dir, const std::string& name, const Signal& signal) {
        return writeWav(dir, name, signal, sample);
    };
}
Writer ogg() {
    return writeOgg;
}
Writer mp3(const std::string& args) {
    return [=](const TempDir& dir, const std::string& name, const Signal& signal) {
        return writeMp3(dir, name, signal, args);
    };
}
Writer mp2(const std::string& args) {
    return [=](const TempDir& dir, const std::string& name, const Signal& signal) {
        return writeMp2(dir, name, signal, args);
    };
}
Writer mpegWav(bool layer3) {
    return [=](const TempDir& dir, const std::string& name, const Signal& signal) {
        return writeMpegWav(dir, name, signal, layer3);
    };
}
// An ID3v2 tag larger than the first read of most readers: a 100 kB picture.
Writer mp3WithBigTag() {
    return [](const TempDir& dir, const std::string& name, const Signal& signal) {
        std::string png = "\x89PNG\r\n\x1a\n";
        png.resize(100 * 1024, 'p');
        const std::string picture = writeBytes(dir, name + ".png", png);
        return writeMp3(dir, name, signal, "-b 128 --tt Title --ti " + picture);
    };
}

constexpr float kPcm16Step = 1.0f / 32768;

const std::vector<FormatCase> kFormats = {
    {.name = "WavPcm16Stereo48k",
     .extension = "wav",
     .wrongExtension = "mp3",
     .rate = 48000,
     .channels = 2,
     .write = wav(WavSample::Pcm16),
     .length = Length::Original,
     .maxDifference = 2 * kPcm16Step},
    {.name = "WavPcm16Mono44k",
     .extension = "wav",
     .wrongExtension = "ogg",
     .rate = 44100,
     .channels = 1,
     .write = wav(WavSample::Pcm16),
     .length = Length::Original,
     .maxDifference = 2 * kPcm16Step},
    {.name = "WavFloatStereo44k",
     .extension = "wav",
     .wrongExtension = "mp2",
     .rate = 44100,
     .channels = 2,
     .write = wav(WavSample::Float32),
     .length = Length::Original},
    {.name = "WavFloatMono48k",
     .extension = "wav",
     .wrongExtension = "mp3",
     .rate = 48000,
     .channels = 1,
     .write = wav(WavSample::Float32),
     .length = Length::Original},
    {.name = "OggStereo48k",
     .extension = "ogg",
     .wrongExtension = "wav",
     .rate = 48000,
     .channels = 2,
     .write = ogg(),
     .length = Length::Original,
     .minSnrDb = 25},
    {.name = "OggMono44k",
     .extension = "ogg",
     .wrongExtension = "mp3",
     .rate = 44100,
     .channels = 1,
     .write = ogg(),
     .length = Length::Original,
     .minSnrDb = 25},
    {.name = "Mp2Stereo48k",
     .extension = "mp2",
     .wrongExtension = "wav",
     .rate = 48000,
     .channels = 2,
     .write = mp2("-b 192"),
     .length = Length::WholeFrames,
     .minSnrDb = 25,
     .samplesPerFrame = 1152,
     .delay = 481},
    {.name = "Mp2Mono44k",
     .extension = "mp2",
     .wrongExtension = "ogg",
     .rate = 44100,
     .channels = 1,
     .write = mp2("-b 96"),
     .length = Length::WholeFrames,
     .minSnrDb = 25,
     .samplesPerFrame = 1152,
     .delay = 481},
    {.name = "Mp3CbrStereo44k",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3("-b 128"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3VbrStereo48k",
     .extension = "mp3",
     .wrongExtension = "ogg",
     .rate = 48000,
     .channels = 2,
     .write = mp3("-V 2"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3VbrMono44k",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 1,
     .write = mp3("-V 2"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3CbrNoXing",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3("-b 128 -t"),
     .length = Length::WholeFrames,
     .minSnrDb = 18,
     .samplesPerFrame = 1152,
     .delay = 1105},
    {.name = "Mp3VbrNoXing",
     .extension = "mp3",
     .wrongExtension = "mp2",
     .rate = 48000,
     .channels = 2,
     .write = mp3("-V 2 -t"),
     .length = Length::WholeFrames,
     .minSnrDb = 18,
     .samplesPerFrame = 1152,
     .delay = 1105,
     .estimateError = 0.9},
    {.name = "Mp3Id3v1AndV2",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3("-b 128 --tt Title --ta Artist --add-id3v2"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3Id3v1Only",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3("-b 128 --tt Title --id3v1-only"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3Id3v2Only",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 48000,
     .channels = 2,
     .write = mp3("-V 2 --tt Title --id3v2-only"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3Id3v2NoXing",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3("-b 128 -t --tt Title --id3v2-only"),
     .length = Length::WholeFrames,
     .minSnrDb = 18,
     .samplesPerFrame = 1152,
     .delay = 1105},
    {.name = "Mp3BigId3v2",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 44100,
     .channels = 2,
     .write = mp3WithBigTag(),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 1152},
    {.name = "Mp3Mpeg2Mono24k",
     .extension = "mp3",
     .wrongExtension = "wav",
     .rate = 24000,
     .channels = 1,
     .write = mp3("-b 64 --resample 24"),
     .length = Length::Original,
     .minSnrDb = 18,
     .samplesPerFrame = 576},
    {.name = "MpegWavLayer2",
     .extension = "wav",
     .wrongExtension = "mp2",
     .rate = 48000,
     .channels = 2,
     .write = mpegWav(false),
     .length = Length::WholeFrames,
     .minSnrDb = 25,
     .samplesPerFrame = 1152,
     .delay = 481},
    {.name = "MpegWavLayer3",
     .extension = "wav",
     .wrongExtension = "mp3",
     .rate = 44100,
     .channels = 2,
     .write = mpegWav(true),
     .length = Length::WholeFrames,
     .minSnrDb = 18,
     .samplesPerFrame = 1152,
     .delay = 1105},
};

class DecoderFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        const FormatCase& c = GetParam();
        // An odd length, a whole number of no codec's frames.
        original = makeSweep(c.rate, c.channels, c.rate * 13 / 10 + 37);
        path = c.write(dir, "sound." + c.extension, original);
        misnamed = dir.file("sound-misnamed." + c.wrongExtension);
        fs::copy_file(path, misnamed);
    }

    // What frames() must be once exact.
    std::int64_t expectedFrames(std::int64_t reference) const {
        return GetParam().length == Length::Original ? original.frames() : reference;
    }

    TempDir dir;
    Signal original;
    std::string path;
    std::string misnamed;
};

TEST_P(DecoderFormat, OpensByContentWithExactLength) {
    const FormatCase& c = GetParam();
    // An independent decoder's count where the length depends on the decoder.
    const std::int64_t reference =
        c.mpeg() ? decodeWithFfmpeg(path, c.rate, c.channels).frames() : original.frames();
    if (c.mpeg()) {
        ASSERT_GT(reference, 0) << "ffmpeg could not decode " << path;
    }

    for (const std::string& file : {path, misnamed}) {
        SCOPED_TRACE(file);
        auto decoder = mustOpen(file);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->sampleRate(), c.rate);
        EXPECT_EQ(decoder->channels(), c.channels);
        if (c.length == Length::Original) {
            EXPECT_TRUE(decoder->lengthIsExact());
            EXPECT_EQ(decoder->frames(), original.frames());
        } else {
            EXPECT_FALSE(decoder->lengthIsExact());
            EXPECT_NEAR(double(decoder->frames()), double(reference),
                        c.estimateError * double(reference));
            decoder->scan();
            EXPECT_TRUE(decoder->lengthIsExact());
            EXPECT_EQ(decoder->frames(), reference);
            EXPECT_EQ(decoder->frames() % c.samplesPerFrame, 0);
            EXPECT_GT(decoder->frames(), original.frames());
        }
        // scan() on an exact length changes nothing, and reading starts at the start.
        decoder->scan();
        EXPECT_EQ(decoder->frames(), expectedFrames(reference));
        const Signal decoded = readToEnd(*decoder);
        EXPECT_EQ(decoded.frames(), decoder->frames());
    }
}

TEST_P(DecoderFormat, DecodesTheOriginalSignal) {
    const FormatCase& c = GetParam();
    auto decoder = mustOpen(misnamed);
    ASSERT_TRUE(decoder);
    // No scan: reading to the end makes the length exact by itself.
    const Signal decoded = readToEnd(*decoder);
    EXPECT_TRUE(decoder->lengthIsExact());
    EXPECT_EQ(decoder->frames(), decoded.frames());

    if (!c.lossy()) {
        ASSERT_EQ(decoded.frames(), original.frames());
        EXPECT_LE(maxAbsDifference(decoded.samples.data(), original.samples.data(),
                                   original.samples.size()),
                  c.maxDifference);
        return;
    }

    const Alignment alignment = align(original, decoded, 3000);
    if (c.length == Length::Original) {
        EXPECT_EQ(decoded.frames(), original.frames());
        EXPECT_EQ(alignment.lag, 0) << "gapless decoding starts with the first sample";
    } else
        EXPECT_EQ(alignment.lag, c.delay) << "the encoder's delay stays in the decoded stream";
    EXPECT_GT(alignment.snrDb, c.minSnrDb);
    RecordProperty("lag", int(alignment.lag));
    RecordProperty("snr_db", int(alignment.snrDb));

    // An independent decoder agrees sample for sample, not just on the count. (ffmpeg 5.1
    // leaves the end of some Vorbis streams untrimmed, so there only as far as ours goes.)
    const Signal reference = decodeWithFfmpeg(misnamed, c.rate, c.channels);
    if (c.mpeg())
        ASSERT_EQ(decoded.frames(), reference.frames());
    else
        ASSERT_GE(reference.frames(), decoded.frames());
    EXPECT_LT(
        maxAbsDifference(decoded.samples.data(), reference.samples.data(), decoded.samples.size()),
        1e-3f);
}

// Decoding after a seek may round differently in the last bit (libmpg123's mono synthesis);
// one frame off would differ by more than 1e-3 on the sweep.
constexpr float kSameSample = 1e-6f;

TEST_P(DecoderFormat, SeeksExactlyWhereAStraightReadIs) {
    const Signal straight = decodeAll(path);
    const std::int64_t frames = straight.frames();
    ASSERT_GT(frames, 20000);
    auto decoder = mustOpen(path);
    ASSERT_TRUE(decoder);
    const int channels = decoder->channels();

    // Forward and backward, before any scan() (as a fresh decoder is) and after it.
    for (bool scanned : {false, true}) {
        if (scanned) decoder->scan();
        for (std::int64_t at : {frames / 2 + 7, std::int64_t(1), frames - 1, std::int64_t(0),
                                std::int64_t(12345), frames - 300, frames / 2 + 7}) {
            SCOPED_TRACE("seek to " + std::to_string(at) + (scanned ? " after scan" : ""));
            ASSERT_TRUE(decoder->seek(at));
            std::vector<float> buffer(500 * std::size_t(channels));
            const std::size_t got = decoder->read(buffer.data(), 500);
            ASSERT_EQ(std::int64_t(got), std::min<std::int64_t>(500, frames - at));
            EXPECT_LE(maxAbsDifference(buffer.data(), &straight.samples[std::size_t(at * channels)],
                                       got * std::size_t(channels)),
                      kSameSample);
        }
    }
    // The end is a place to seek to, with nothing after it; past the end is not.
    std::vector<float> buffer(16 * std::size_t(channels));
    EXPECT_TRUE(decoder->seek(frames));
    EXPECT_EQ(decoder->read(buffer.data(), 16), 0u);
    EXPECT_FALSE(decoder->seek(frames + 1));
    EXPECT_FALSE(decoder->seek(-1));
    // A refused seek leaves the decoder usable.
    ASSERT_TRUE(decoder->seek(0));
    EXPECT_EQ(decoder->read(buffer.data(), 16), 16u);
    EXPECT_LE(maxAbsDifference(buffer.data(), straight.samples.data(), 16 * std::size_t(channels)),
              kSameSample);
}

INSTANTIATE_TEST_SUITE_P(, DecoderFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------------------------------
// What is not audio, and damaged files

std::string littleEndian32(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string randomBytes(std::mt19937& rng, std::size_t count) {
    std::string bytes(count, '\0');
    for (char& b : bytes) b = char(rng() & 0xFF);
    return bytes;
}

TEST(DecoderOpen, RefusesWhatCannotBeOpenedOrIsNotAudio) {
    TempDir dir;
    std::mt19937 rng(7);
    const Signal tone = makeTone(44100, 2, 20000);
    const std::string wav = readBytes(writeWav(dir, "real.wav", tone));
    fs::create_directory(dir.path() / "folder.wav");
    const std::string fifo = dir.file("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::string text;
    for (int i = 0; i < 200; ++i) text += "[common]\r\nfrequency=48000\r\n";
    // A frame header that promises an MP3 (MPEG-1 layer III, 128 kbit/s), then noise.
    const std::string oneHeader = "\xFF\xFB\x90\x64" + randomBytes(rng, 8192);
    const std::string fmt = wav.substr(12, 24); // the "fmt " chunk of a 16-bit stereo WAV
    std::string mpegFmt = fmt;
    mpegFmt[8] = 0x50;
    mpegFmt[9] = 0;

    struct Case {
        std::string name;
        std::string path;
        ErrorCode expected;
    };
    std::vector<Case> cases = {
        {"missing", dir.file("missing.wav"), ErrorFileOpen},
        {"directory", dir.file("folder.wav"), ErrorFileOpen},
        {"fifo, without waiting for a writer", fifo, ErrorFileOpen},
        {"empty", writeBytes(dir, "empty.mp3", ""), ErrorFormat},
        {"text", writeBytes(dir, "text.wav", text), ErrorFormat},
        {"one frame header, then noise", writeBytes(dir, "header.mp3", oneHeader), ErrorFormat},
        {"RIFF WAVE without chunks",
         writeBytes(dir, "bare.wav", std::string("RIFF\x04\0\0\0WAVE", 12)), ErrorFormat},
        {"WAV without a data chunk", writeBytes(dir, "nodata.wav", wav.substr(0, 36)), ErrorFormat},
        {"MPEG WAV whose data is noise",
         writeBytes(dir, "noise.wav",
                    "RIFF" + littleEndian32(4 + 24 + 8 + 4096) + "WAVE" + mpegFmt + "data" +
                        littleEndian32(4096) + randomBytes(rng, 4096)),
         ErrorFormat},
        {"Ogg page header, then noise",
         writeBytes(dir, "noise.ogg", "OggS" + randomBytes(rng, 4096)), ErrorFormat},
        {"ID3v2 tag and nothing after it",
         writeBytes(dir, "tag.mp3",
                    std::string("ID3\x03\0\0\0\0\0\x20", 10) + std::string(32, '\0')),
         ErrorFormat},
    };
    for (int seed = 0; seed < 20; ++seed)
        cases.push_back(
            {"random bytes " + std::to_string(seed),
             writeBytes(dir, "random" + std::to_string(seed) + ".mp3", randomBytes(rng, 64 * 1024)),
             ErrorFormat});
    if (::geteuid() != 0) { // root reads everything
        const std::string locked = writeWav(dir, "locked.wav", tone);
        ::chmod(locked.c_str(), 0);
        cases.push_back({"unreadable", locked, ErrorFileOpen});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = openDecoder(c.path);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.expected);
    }
}

// A cut file either opens and ends where its data ends, with the samples of the whole file
// up to there, or is refused as not audio; never a crash or a hang.
TEST(DecoderDamaged, CutFilesEndCleanlyWhereTheirDataEnds) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 3);
    struct Case {
        std::string name;
        std::string whole;
        double keep;             // the fraction of the file that is left
        bool opens;              // else refused as not audio
        int lastFramesMayDiffer; // an MPEG frame cut short is not decoded, nor the one
                                 // whose bits it held
    };
    const std::string wav = writeWav(dir, "whole.wav", sweep);
    const std::string mp3 = writeMp3(dir, "whole.mp3", sweep, "-V 2");
    const std::string mp3NoXing = writeMp3(dir, "whole-t.mp3", sweep, "-b 128 -t");
    const std::string mp2 = writeMp2(dir, "whole.mp2", sweep);
    const std::string ogg = writeOgg(dir, "whole.ogg", sweep);
    const std::string mpegWav = writeMpegWav(dir, "whole-mpeg.wav", sweep);
    const std::vector<Case> cases = {
        {"WAV, half", wav, 0.5, true, 0},
        {"WAV, a third and an odd byte", wav, 0.3331, true, 0},
        {"WAV, inside the header", wav, 30.0 / double(fs::file_size(wav)), false, 0},
        {"MP3 with LAME header, half", mp3, 0.5, true, 2304},
        {"MP3 without Xing header, half", mp3NoXing, 0.5, true, 2304},
        {"MP3, inside the first frame", mp3, 100.0 / double(fs::file_size(mp3)), false, 0},
        {"MP2, half", mp2, 0.5, true, 1152},
        {"Ogg, half", ogg, 0.5, true, 0},
        {"Ogg, inside the headers", ogg, 200.0 / double(fs::file_size(ogg)), false, 0},
        {"MPEG WAV, half", mpegWav, 0.5, true, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal whole = decodeAll(c.whole);
        const auto size = fs::file_size(c.whole);
        const std::string cut = writeTruncated(dir, "cut-" + fs::path(c.whole).filename().string(),
                                               c.whole, std::uintmax_t(double(size) * c.keep));
        auto opened = openDecoder(cut);
        auto decoder = opened ? std::move(*opened) : nullptr;
        if (!c.opens) {
            EXPECT_EQ(decoder, nullptr);
            EXPECT_EQ(opened.error(), ErrorFormat);
            continue;
        }
        ASSERT_TRUE(decoder);
        // The header promises more than there is: not exact until counted.
        EXPECT_FALSE(decoder->lengthIsExact());
        decoder->scan();
        EXPECT_TRUE(decoder->lengthIsExact());
        const std::int64_t counted = decoder->frames();
        const Signal part = readToEnd(*decoder);
        EXPECT_EQ(part.frames(), counted);
        // Bits are not spread evenly over a file: roughly the kept fraction.
        EXPECT_GT(double(part.frames()), double(whole.frames()) * c.keep * 0.6);
        EXPECT_LT(double(part.frames()), double(whole.frames()) * c.keep * 1.4);
        const std::int64_t same = std::max<std::int64_t>(0, part.frames() - c.lastFramesMayDiffer);
        EXPECT_LE(maxAbsDifference(part.samples.data(), whole.samples.data(),
                                   std::size_t(same * part.channels)),
                  kSameSample);
        // Seeking in what is left still lands exactly.
        const std::int64_t at = part.frames() / 2 + 3;
        ASSERT_TRUE(decoder->seek(at));
        std::vector<float> buffer(400 * std::size_t(part.channels));
        ASSERT_EQ(decoder->read(buffer.data(), 400), 400u);
        EXPECT_LE(maxAbsDifference(buffer.data(), &part.samples[std::size_t(at * part.channels)],
                                   buffer.size()),
                  kSameSample);
    }
}

// Recorders that never finished a file leave 0 or 0xFFFFFFFF as the data size; other
// writers get it wrong outright. The audio present is played, exactly, and its length is
// counted; chunks after the data are never taken for audio.
TEST(DecoderDamaged, WavDataSizeThatDisagreesWithTheFile) {
    TempDir dir;
    const Signal sweep = makeSweep(48000, 2, 30011);
    const std::string wav = readBytes(writeWav(dir, "good.wav", sweep, WavSample::Float32));
    const std::size_t sizeField = wav.find("data") + 4;
    ASSERT_NE(sizeField, std::string::npos + 4);
    const std::uint32_t realSize = std::uint32_t(sweep.samples.size() * sizeof(float));
    std::mt19937 rng(3);
    const std::string trailer = "LIST" + littleEndian32(2000) + randomBytes(rng, 2000);

    struct Case {
        std::string name;
        std::uint32_t declared;
        std::string after; // bytes after the data
        bool exactAtOpen;
    };
    const std::vector<Case> cases = {
        {"huge", 0x7FFFFFF0u, "", false},
        {"zero", 0, "", false},
        {"all ones", 0xFFFFFFFFu, "", false},
        {"a little too large", realSize + 1000, "", false},
        {"right, with a chunk after the data", realSize, trailer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = wav + c.after;
        bytes.replace(sizeField, 4, littleEndian32(c.declared));
        auto decoder = mustOpen(writeBytes(dir, "bogus.wav", bytes));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->lengthIsExact(), c.exactAtOpen);
        decoder->scan();
        EXPECT_TRUE(decoder->lengthIsExact());
        EXPECT_EQ(decoder->frames(), sweep.frames());
        const Signal decoded = readToEnd(*decoder);
        ASSERT_EQ(decoded.frames(), sweep.frames());
        EXPECT_EQ(
            maxAbsDifference(decoded.samples.data(), sweep.samples.data(), sweep.samples.size()),
            0.0f);
    }
}

// libsndfile takes an Ogg file's length from the position of its last page, and believes
// whatever a damaged page says: a length of millennia that overflows every sum done with
// it. Such a length is not believed, not even as an estimate, until it has been counted;
// reading gives what the file holds.
TEST(DecoderDamaged, OggPagePositionThatCannotBe) {
    TempDir dir;
    const std::string intactPath = writeOgg(dir, "intact.ogg", makeSweep(48000, 2, 48000 * 3));
    const std::string intact = readBytes(intactPath);
    const Signal intactSignal = decodeAll(intactPath);
    const std::vector<OggPageSpan> pages = oggPages(intact);
    ASSERT_GE(pages.size(), 5u);
    const OggPageSpan& last = pages.back();
    const OggPageSpan& beforeLast = pages[pages.size() - 2];
    const OggPageSpan& beforeThat = pages[pages.size() - 3];
    constexpr std::uint64_t kAbsurd = 0x7FFF'FFFF'FFFF'0000;

    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
        std::int64_t decodesAtLeast; // the audio before the damaged page is all there
    };
    const std::vector<Case> cases = {
        {"last page's position absurd",
         [&](std::string& bytes) { setOggGranule(bytes, last.at, kAbsurd); },
         std::int64_t(beforeLast.granule)},
        // Well within what the file's bytes could hold, but far more than the packets on
        // the last page can decode to after the page before it.
        {"last page's position far beyond the page before it",
         [&](std::string& bytes) { setOggGranule(bytes, last.at, last.granule * 20); },
         std::int64_t(beforeLast.granule)},
        {"cut inside the last page, the page before it absurd",
         [&](std::string& bytes) {
             setOggGranule(bytes, beforeLast.at, kAbsurd);
             bytes.resize(last.at + last.length / 2);
         },
         std::int64_t(beforeThat.granule)},
        // libogg drops a page whose checksum fails, and what it holds is never decoded.
        {"last page's checksum broken",
         [&](std::string& bytes) { bytes[last.at + last.length - 1] ^= 0x5A; },
         std::int64_t(beforeLast.granule)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        c.damage(bytes);
        auto decoder = mustOpen(writeBytes(dir, "damaged.ogg", bytes));
        ASSERT_TRUE(decoder);
        EXPECT_FALSE(decoder->lengthIsExact());
        const std::int64_t estimate = decoder->frames();
        decoder->scan();
        EXPECT_TRUE(decoder->lengthIsExact());
        const std::int64_t counted = decoder->frames();
        // The estimate comes from a page that can be believed, and everything up to that
        // page is there.
        EXPECT_GE(estimate, 0);
        EXPECT_LE(estimate, counted);
        EXPECT_GE(counted, c.decodesAtLeast);
        const Signal decoded = readToEnd(*decoder);
        ASSERT_EQ(decoded.frames(), counted);
        const std::int64_t same = std::min(counted, intactSignal.frames());
        EXPECT_LE(maxAbsDifference(decoded.samples.data(), intactSignal.samples.data(),
                                   std::size_t(same * decoded.channels)),
                  kSameSample);
    }
}

TEST(DecoderDamaged, MpegWavReadsOnlyItsDataChunk) {
    TempDir dir;
    const Signal sweep = makeSweep(48000, 2, 30011);
    const std::string clean = writeMpegWav(dir, "clean.wav", sweep);
    // A chunk after the data that starts like MPEG frames would be decoded as audio if the
    // decoder read past the data chunk.
    std::string bytes = readBytes(clean);
    const std::string mp2 = readBytes(writeMp2(dir, "extra.mp2", makeTone(48000, 2, 5000)));
    bytes += "junk" + littleEndian32(std::uint32_t(mp2.size())) + mp2;
    if (mp2.size() & 1) bytes += '\0';
    const std::string withTrailer = writeBytes(dir, "trailer.wav", bytes);

    const Signal expected = decodeAll(clean);
    const Signal decoded = decodeAll(withTrailer);
    ASSERT_EQ(decoded.frames(), expected.frames());
    EXPECT_EQ(
        maxAbsDifference(decoded.samples.data(), expected.samples.data(), expected.samples.size()),
        0.0f);
}

// Noise in the middle of an MP3 and a cut end: libmpg123 resyncs and goes on, and nothing
// at all is written to stderr (a library must not talk on the program's terminal).
TEST(DecoderDamaged, CorruptMpegIsDecodedQuietly) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 2);
    std::string bytes = readBytes(writeMp3(dir, "whole.mp3", sweep, "-b 128 -t"));
    std::mt19937 rng(11);
    const std::size_t middle = bytes.size() / 2;
    bytes.replace(middle, 3000, randomBytes(rng, 3000));
    bytes.resize(bytes.size() - 777);
    const std::string corrupt = writeBytes(dir, "corrupt.mp3", bytes);

    const std::string errPath = dir.file("stderr.txt");
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFile, 0);
    ::dup2(errFile, 2);
    ::close(errFile);

    std::int64_t frames = 0;
    std::int64_t read = 0;
    {
        auto opened = openDecoder(corrupt);
        auto decoder = opened ? std::move(*opened) : nullptr;
        if (decoder) {
            decoder->scan();
            frames = decoder->frames();
            read = readToEnd(*decoder).frames();
            decoder->seek(frames / 2);
        }
    }
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);

    EXPECT_EQ(fs::file_size(errPath), 0u) << readBytes(errPath);
    EXPECT_EQ(read, frames);
    // Only about the damaged stretch is missing.
    EXPECT_GT(read, sweep.frames() * 8 / 10);
}

// ----------------------------------------------------------------------------------------
// Seeking where the libraries' own seeks were found wanting

// libsndfile 1.2.0 lands Vorbis seeks off the asked frame; libmpg123 with its default
// preroll garbles the first frames after a seek in low-bitrate VBR layer III. Many seeks,
// in no order, each checked against a straight read.
TEST(DecoderSeek, ManySeeksMatchAStraightRead) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 6 + 11);
    const Signal mono24k = makeSweep(24000, 1, 24000 * 6 + 11);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Ogg Vorbis", writeOgg(dir, "a.ogg", sweep)},
        {"MP3 VBR lowest quality", writeMp3(dir, "b.mp3", sweep, "-V 9")},
        {"MP3 VBR without Xing header", writeMp3(dir, "c.mp3", sweep, "-V 6 -t")},
        {"MPEG-2 layer III at 8 kbit/s", writeMp3(dir, "d.mp3", mono24k, "-b 8 --resample 24")},
        {"MP2", writeMp2(dir, "e.mp2", sweep)},
    };
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        const Signal straight = decodeAll(path);
        const std::int64_t frames = straight.frames();
        ASSERT_GT(frames, 0);
        auto decoder = mustOpen(path);
        ASSERT_TRUE(decoder);
        const int channels = decoder->channels();
        std::mt19937 rng(5);
        std::vector<float> buffer(300 * std::size_t(channels));
        for (int i = 0; i < 40; ++i) {
            const std::int64_t at = std::int64_t(rng() % std::uint64_t(frames));
            SCOPED_TRACE("seek to " + std::to_string(at));
            ASSERT_TRUE(decoder->seek(at));
            const std::size_t got = decoder->read(buffer.data(), 300);
            ASSERT_EQ(std::int64_t(got), std::min<std::int64_t>(300, frames - at));
            ASSERT_LE(maxAbsDifference(buffer.data(), &straight.samples[std::size_t(at * channels)],
                                       got * std::size_t(channels)),
                      kSameSample);
        }
    }
}

// ----------------------------------------------------------------------------------------
// An MPEG stream stitched from parts in different formats

TEST(DecoderMpeg, FormatChangeMidStreamKeepsTheFirstFormat) {
    TempDir dir;
    // 44.1 kHz stereo, then 48 kHz mono.
    const std::string first = readBytes(writeMp2(dir, "first.mp2", makeSweep(44100, 2, 44100)));
    const std::string second =
        readBytes(writeMp2(dir, "second.mp2", makeSweep(48000, 1, 48000), "-b 96"));
    const std::string path = writeBytes(dir, "stitched.mp2", first + second);
    const std::int64_t firstFrames = decodeAll(dir.file("first.mp2")).frames();
    const std::int64_t secondFrames = decodeAll(dir.file("second.mp2")).frames();

    auto decoder = mustOpen(path);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->sampleRate(), 44100);
    EXPECT_EQ(decoder->channels(), 2);
    decoder->scan();
    EXPECT_TRUE(decoder->lengthIsExact());
    const std::int64_t counted = decoder->frames();
    const Signal decoded = readToEnd(*decoder);
    EXPECT_EQ(decoded.frames(), counted);
    // All of it plays: the second part converted to 44.1 kHz.
    const std::int64_t expected = firstFrames + secondFrames * 44100 / 48000;
    EXPECT_NEAR(double(decoded.frames()), double(expected), 2.0);
    // The mono part comes out on both channels alike.
    for (std::int64_t i = firstFrames + 2000; i < decoded.frames(); i += 97)
        ASSERT_EQ(decoded.at(i, 0), decoded.at(i, 1)) << "frame " << i;

    // Seeks on either side of the change land where a straight read is.
    auto seeker = mustOpen(path);
    ASSERT_TRUE(seeker);
    std::vector<float> buffer(2 * 300);
    for (std::int64_t at : {firstFrames + 5000, std::int64_t(1000), firstFrames - 10,
                            decoded.frames() - 300, std::int64_t(0), firstFrames + 17}) {
        SCOPED_TRACE("seek to " + std::to_string(at));
        ASSERT_TRUE(seeker->seek(at));
        ASSERT_EQ(seeker->read(buffer.data(), 300), 300u);
        EXPECT_LE(maxAbsDifference(buffer.data(), &decoded.samples[std::size_t(at * 2)], 600),
                  kSameSample);
    }
}

// Two MP3 files joined by copying one after the other: the first one's LAME header counts
// only its own frames. The header is not believed, the length is counted, and the first
// part still starts without the encoder's delay.
TEST(DecoderMpeg, JoinedFilesAreNotTakenForTheFirstOnesLength) {
    TempDir dir;
    const Signal firstSignal = makeSweep(44100, 2, 44100);
    const std::string first = writeMp3(dir, "first.mp3", firstSignal, "-V 2");
    const std::string second = writeMp3(dir, "second.mp3", makeSweep(44100, 2, 30000, 300), "-V 2");
    const std::string path = writeBytes(dir, "joined.mp3", readBytes(first) + readBytes(second));

    for (bool scanFirst : {true, false}) {
        SCOPED_TRACE(scanFirst ? "scan, then read" : "read without scan");
        auto decoder = mustOpen(path);
        ASSERT_TRUE(decoder);
        EXPECT_FALSE(decoder->lengthIsExact());
        if (scanFirst) decoder->scan();
        const std::int64_t counted = decoder->frames();
        const Signal decoded = readToEnd(*decoder);
        if (scanFirst) {
            EXPECT_EQ(decoded.frames(), counted);
        }
        EXPECT_EQ(decoder->frames(), decoded.frames());
        EXPECT_GT(decoded.frames(), firstSignal.frames() + 30000 - 1152);
        const Alignment alignment = align(firstSignal, decoded, 2000);
        EXPECT_EQ(alignment.lag, 0);
    }
}

// Taggers append APE and Lyrics3 tags to finished MP3 files, before or instead of an ID3v1
// tag. They are not part of the stream: a LAME file keeps its exact length at open, and
// nothing in a tag is decoded, not even a tag item that holds MPEG frames. Bytes that only
// look like a tag are left to the count.
TEST(DecoderMpeg, TagsAfterTheStream) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 3 / 2 + 13);
    struct Source {
        std::string name;
        std::string path;
        bool lengthHeader;
    };
    const std::vector<Source> sources = {
        {"LAME VBR", writeMp3(dir, "lame.mp3", sweep, "-V 2"), true},
        {"CBR without Xing header", writeMp3(dir, "plain.mp3", sweep, "-b 128 -t"), false},
    };

    struct Case {
        std::string name;
        std::function<std::string(const std::string& frames)> tags;
        bool believed;
    };
    const auto ape = [](const std::string& frames, bool withHeader) {
        return apeTag({{"Title", "Cart 12"}, {"Sample", frames}}, withHeader);
    };
    const std::string lyrics = "la la la\r\nla la";
    std::string bogusApe = apeTag({{"Title", "Cart 12"}}, false);
    bogusApe.replace(bogusApe.size() - 20, 4, littleEndian32(0x7FFFFFF0)); // the size
    std::string missingHeader = apeTag({{"Title", "Cart 12"}}, true).substr(32);
    std::string bogusLyrics = lyrics3v2Tag(lyrics);
    bogusLyrics.replace(bogusLyrics.size() - 15, 6, "00x123");
    const std::vector<Case> cases = {
        {"APEv2", [&](const std::string& f) { return ape(f, true); }, true},
        {"APEv2, ID3v1", [&](const std::string& f) { return ape(f, true) + id3v1Tag("T"); }, true},
        {"APE footer only, ID3v1",
         [&](const std::string& f) { return ape(f, false) + id3v1Tag("T"); }, true},
        {"ID3v1, APEv2", [&](const std::string& f) { return id3v1Tag("T") + ape(f, true); }, true},
        {"Lyrics3 v2, ID3v1",
         [&](const std::string&) { return lyrics3v2Tag(lyrics) + id3v1Tag("T"); }, true},
        {"Lyrics3 v1, ID3v1",
         [&](const std::string&) { return lyrics3v1Tag(lyrics) + id3v1Tag("T"); }, true},
        {"Lyrics3 v2, APEv2, ID3v1",
         [&](const std::string& f) { return lyrics3v2Tag(lyrics) + ape(f, true) + id3v1Tag("T"); },
         true},
        {"APEv2, Lyrics3 v2, ID3v1",
         [&](const std::string& f) { return ape(f, true) + lyrics3v2Tag(lyrics) + id3v1Tag("T"); },
         true},
        {"APE footer whose size is beyond the file",
         [&](const std::string&) { return bogusApe + id3v1Tag("T"); }, false},
        {"APE footer whose header is missing", [&](const std::string&) { return missingHeader; },
         false},
        {"Lyrics3 v2 size that is not a number",
         [&](const std::string&) { return bogusLyrics + id3v1Tag("T"); }, false},
        {"LYRICSEND without its beginning",
         [&](const std::string&) { return lyrics + "LYRICSEND" + id3v1Tag("T"); }, false},
    };

    for (const Source& source : sources) {
        const std::string untagged = readBytes(source.path);
        const Signal expected = decodeAll(source.path);
        // A stretch of whole frames from the stream, as a sample kept in a tag would be.
        const std::string frames = untagged.substr(untagged.size() / 3, 6000);
        for (const Case& c : cases) {
            SCOPED_TRACE(source.name + ", " + c.name);
            const std::string path = writeBytes(dir, "tagged.mp3", untagged + c.tags(frames));
            auto decoder = mustOpen(path);
            ASSERT_TRUE(decoder);
            EXPECT_EQ(decoder->lengthIsExact(), source.lengthHeader && c.believed);
            if (decoder->lengthIsExact()) {
                EXPECT_EQ(decoder->frames(), expected.frames());
            }
            decoder->scan();
            EXPECT_EQ(decoder->frames(), expected.frames());
            const Signal decoded = readToEnd(*decoder);
            ASSERT_EQ(decoded.frames(), expected.frames());
            EXPECT_EQ(maxAbsDifference(decoded.samples.data(), expected.samples.data(),
                                       expected.samples.size()),
                      0.0f);
        }
    }
}

// The frame count of an Xing/Info header is believed only when that many frames can fill
// the stream's bytes; otherwise the length is estimated from the bytes and counted.
TEST(DecoderMpeg, XingFrameCountThatCannotBe) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 3 / 2 + 13);
    const std::string intact = readBytes(writeMp3(dir, "intact.mp3", sweep, "-b 128"));
    std::size_t tag = intact.find("Info");
    ASSERT_LT(tag, 64u) << "LAME writes an Info header in its first frame";
    ASSERT_EQ(intact[tag + 7] & 1, 1) << "with a frame count";
    const std::size_t countField = tag + 8;
    // 128 kbit/s at 44.1 kHz: 417 or 418 bytes a frame.
    const std::int64_t wholeFrames = std::int64_t(intact.size()) / 417;

    struct Case {
        std::string name;
        std::uint32_t count;
    };
    // At 44.1 kHz a frame holds 104 bytes at 32 kbit/s, 1045 at 320 kbit/s with padding.
    const std::vector<Case> cases = {
        {"all ones", 0xFFFFFFFFu},
        {"more frames than bytes at the lowest bitrate", std::uint32_t(intact.size() / 104 + 1)},
        {"fewer frames than the highest bitrate fills the bytes with",
         std::uint32_t(intact.size() / 1045 - 2)},
        {"zero", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        const std::string count = {char(c.count >> 24), char((c.count >> 16) & 0xFF),
                                   char((c.count >> 8) & 0xFF), char(c.count & 0xFF)};
        bytes.replace(countField, 4, count);
        auto decoder = mustOpen(writeBytes(dir, "damaged.mp3", bytes));
        ASSERT_TRUE(decoder);
        EXPECT_FALSE(decoder->lengthIsExact());
        // Whole frames at the first audio frame's bitrate: a constant bitrate, so only the
        // encoder's delay and padding are in the difference (under two frames; measured 1805
        // frames).
        EXPECT_NEAR(double(decoder->frames()), double(sweep.frames()), 2 * 1152.0);
        decoder->scan();
        EXPECT_TRUE(decoder->lengthIsExact());
        const std::int64_t counted = decoder->frames();
        // libmpg123 trims the encoder's delay and padding by the count, or by nothing when
        // the count cannot be right: between the signal and every frame decoded whole.
        EXPECT_GE(counted, sweep.frames());
        EXPECT_LE(counted, wholeFrames * 1152);
        EXPECT_EQ(readToEnd(*decoder).frames(), counted);
    }
}

// ----------------------------------------------------------------------------------------
// Threads: a decoder is opened on one thread and used on another, and decoders on
// different threads do not disturb each other (libmpg123 is initialised once).

TEST(DecoderThreads, OpenedOnOneThreadUsedOnAnotherAlongsideOthers) {
    TempDir dir;
    const Signal sweep = makeSweep(44100, 2, 44100 * 2);
    const std::vector<std::string> paths = {
        writeMp3(dir, "a.mp3", sweep, "-V 2"), writeMp2(dir, "b.mp2", sweep),
        writeOgg(dir, "c.ogg", sweep), writeWav(dir, "d.wav", sweep)};
    std::vector<Signal> expected;
    for (const auto& path : paths) expected.push_back(decodeAll(path));

    std::vector<std::unique_ptr<Decoder>> decoders;
    for (const auto& path : paths) decoders.push_back(mustOpen(path));
    std::vector<Signal> decoded(paths.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            decoders[i]->scan();
            decoders[i]->seek(1000);
            decoders[i]->seek(0);
            decoded[i] = readToEnd(*decoders[i]);
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(decoded[i].samples.size(), expected[i].samples.size());
        EXPECT_LE(maxAbsDifference(decoded[i].samples.data(), expected[i].samples.data(),
                                   expected[i].samples.size()),
                  kSameSample);
    }
}

} // namespace
