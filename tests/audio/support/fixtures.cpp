/*
 * Builds test audio files and reads them back for comparison. Generators fill a Signal through
 * makeSignal; writers turn it into WAV or Ogg Vorbis through libsndfile, or MP3 and MP2 through
 * the lame and twolame encoders run by runTool. writeMpegWav wraps an encoder's raw MPEG stream in
 * a hand-built RIFF file whose format chunk is filled from the first frame header. Tag builders
 * and the Ogg page helpers produce or patch raw bytes, and decodeAll and decodeWithFfmpeg turn
 * files back into a Signal for maxAbsDifference; all files live in a TempDir removed with its
 * contents on destruction.
 */
#include "fixtures.h"

#include "decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <numbers>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rondelia::testing {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The check covers both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Splits encoder arguments at blanks; double quotes keep blanks inside one argument.
std::vector<std::string> splitArgs(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false;
    bool have = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (have) args.push_back(current);
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have) args.push_back(current);
    return args;
}

void writeSndfile(const std::string& path, const Signal& signal, int format,
                  double vbrQuality = -1) {
    SF_INFO info{};
    info.samplerate = signal.rate;
    info.channels = signal.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("libsndfile cannot write " + path);
    // A negative quality leaves libsndfile's default encoding quality.
    if (vbrQuality >= 0)
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &vbrQuality, sizeof vbrQuality);
    const sf_count_t written = sf_writef_float(file, signal.samples.data(), signal.frames());
    // Closed before the count check so a short write does not leak the handle.
    sf_close(file);
    if (written != signal.frames()) throw std::runtime_error("short write to " + path);
}

// Encodes `signal` with a command-line encoder that reads a WAV file: `tool` [args] in out.
std::string encodeWithTool(const TempDir& dir, const std::string& name, const Signal& signal,
                           const std::string& tool, const std::string& extraArgs) {
    const std::string source = writeWav(dir, name + ".source.wav", signal);
    std::string target = dir.file(name);
    // Runs as tool --quiet [extra args] source.wav target; the source is removed whether or not
    // encoding succeeded.
    std::vector<std::string> args{tool, "--quiet"};
    for (auto& arg : splitArgs(extraArgs)) args.push_back(arg);
    args.push_back(source);
    args.push_back(target);
    const int status = runTool(args);
    fs::remove(source);
    if (status != 0) throw std::runtime_error(tool + " failed on " + name);
    return target;
}

// Little-endian, as RIFF needs: put32 of 0x12345678 writes 78 56 34 12.
void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putChunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    put32(out, std::uint32_t(body.size()));
    out += body;
    // Chunks are padded to an even length; the size field excludes the pad byte.
    if (body.size() & 1) out += '\0';
}

// `frames` frames of `channels` channels at `rate`, whose sample on channel c at frame i is
// sample(i, c).
template <typename Sample>
Signal makeSignal(int rate, int channels, std::int64_t frames, Sample sample) {
    Signal signal;
    signal.rate = rate;
    signal.channels = channels;
    signal.samples.resize(std::size_t(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            signal.samples[std::size_t(i * channels + c)] = sample(i, c);
    return signal;
}

// What the first MPEG frame header says, for the fields of the format chunk.
struct FirstFrame {
    int layer = 0;
    int bitrate = 0; // bits per second
    int mode = 0;    // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;
    bool mpeg1 = false;
    bool crc = false;
    int frameBytes = 0;
};

FirstFrame firstFrame(const std::string& stream) {
    static constexpr int kLayer2[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                      128, 160, 192, 224, 256, 320, 384};
    static constexpr int kLayer3[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};
    static constexpr int kRates[] = {44100, 48000, 32000};
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
    // 0xFF then the top five bits of the next byte: the frame sync plus the version bits for
    // MPEG-1.
    if (stream.size() < 4 || p[0] != 0xFF || (p[1] & 0xF8) != 0xF8)
        throw std::runtime_error("the encoder did not write an MPEG-1 frame first");
    FirstFrame f;
    f.mpeg1 = true;
    // Layer bits 01 give layer 3 and 10 give layer 2; a clear protection bit means a CRC follows
    // the header.
    f.layer = 4 - ((p[1] >> 1) & 3);
    f.crc = (p[1] & 1) == 0;
    const int kbps = (f.layer == 2 ? kLayer2 : kLayer3)[p[2] >> 4];
    f.bitrate = kbps * 1000;
    f.mode = p[3] >> 6;
    f.modeExtension = (p[3] >> 4) & 3;
    // Frame size without the padding slot: 128 kbit/s at 44100 Hz gives 144*128000/44100 = 417
    // bytes.
    f.frameBytes = 144 * f.bitrate / kRates[(p[2] >> 2) & 3];
    return f;
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rondelia-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    // mkdtemp replaced the XXXXXX in place and created the folder.
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(m_path, ignored);
}

Signal makeTone(int rate, int channels, std::int64_t frames, double hz, double amplitude) {
    return makeSignal(rate, channels, frames, [&](std::int64_t i, int c) {
        // Channel c plays (c+1) times hz, so channels can be told apart: with hz 440 the second
        // channel is at 880 Hz.
        return float(amplitude * std::sin(2 * std::numbers::pi * hz * (c + 1) * double(i) / rate));
    });
}

Signal makeSquare(int rate, int channels, std::int64_t frames, std::int64_t halfPeriod,
                  float amplitude) {
    return makeSignal(rate, channels, frames, [&](std::int64_t i, int) {
        // All channels share the sign, which flips every halfPeriod frames: with 50, frames 0-49
        // are positive and 50-99 negative.
        return (i / halfPeriod) % 2 == 0 ? amplitude : -amplitude;
    });
}

Signal makeSweep(int rate, int channels, std::int64_t frames, double fromHz, double amplitude) {
    const double seconds = double(frames) / rate;
    const double growth = std::log(40.0);
    return makeSignal(rate, channels, frames, [&](std::int64_t i, int c) {
        const double start = fromHz * (1 + 0.5 * c);
        const double scale = 2 * std::numbers::pi * start * seconds / growth;
        const double t = double(i) / rate;
        // The phase's derivative gives an instantaneous frequency of start*exp(growth*t/seconds),
        // rising from start to 40 times start at the end; channel 1 starts at 1.5 times fromHz.
        const double phase = scale * (std::exp(growth * t / seconds) - 1);
        return float(amplitude * std::sin(phase));
    });
}

std::string writeWav(const TempDir& dir, const std::string& name, const Signal& signal,
                     WavSample sample) {
    std::string path = dir.file(name);
    writeSndfile(path, signal,
                 SF_FORMAT_WAV | (sample == WavSample::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT));
    return path;
}

std::string writeOgg(const TempDir& dir, const std::string& name, const Signal& signal) {
    std::string path = dir.file(name);
    writeSndfile(path, signal, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.6);
    return path;
}

std::string writeMp3(const TempDir& dir, const std::string& name, const Signal& signal,
                     const std::string& extraArgs) {
    return encodeWithTool(dir, name, signal, "lame", extraArgs);
}

std::string writeMp2(const TempDir& dir, const std::string& name, const Signal& signal,
                     const std::string& extraArgs) {
    return encodeWithTool(dir, name, signal, "twolame", extraArgs);
}

std::string writeMpegWav(const TempDir& dir, const std::string& name, const Signal& signal,
                         bool layer3) {
    // ACM-written MPEG WAV files carry plain frames, without an Xing/Info frame.
    const std::string streamPath = layer3 ? writeMp3(dir, name + ".mp3", signal, "-b 128 -t")
                                          : writeMp2(dir, name + ".mp2", signal, "-b 192");
    const std::string stream = readFile(streamPath);
    fs::remove(streamPath);
    const FirstFrame frame = firstFrame(stream);
    if (frame.layer != (layer3 ? 3 : 2)) throw std::runtime_error("unexpected MPEG layer");

    std::string fmt;
    // WAVE_FORMAT_MPEGLAYER3 or WAVE_FORMAT_MPEG, then channels, rate and average bytes per second
    // (128000 bit/s gives 16000).
    put16(fmt, layer3 ? 0x55 : 0x50);
    put16(fmt, unsigned(signal.channels));
    put32(fmt, std::uint32_t(signal.rate));
    put32(fmt, std::uint32_t(frame.bitrate / 8));
    const bool constantFrames = signal.rate % 8000 == 0; // no padding slots at 32 and 48 kHz
    // At 44100 Hz frame sizes vary with padding, so layer 2 then declares a block of 1 byte.
    put16(fmt, layer3 ? 1 : (constantFrames ? unsigned(frame.frameBytes) : 1)); // nBlockAlign
    put16(fmt, 0);                                                              // wBitsPerSample
    if (layer3) {
        // MPEGLAYER3WAVEFORMAT
        put16(fmt, 12);
        put16(fmt, 1); // wID: MPEGLAYER3_ID_MPEG
        put32(fmt, 0); // fdwFlags: MPEGLAYER3_FLAG_PADDING_ISO
        // nBlockSize, the frame size without padding.
        put16(fmt, unsigned(frame.frameBytes));
        put16(fmt, 1);    // nFramesPerBlock
        put16(fmt, 1393); // nCodecDelay
    } else {
        // MPEG1WAVEFORMAT
        static constexpr unsigned kModes[] = {1, 2, 4, 8}; // ACM_MPEG_STEREO ... SINGLECHANNEL
        // cbSize: the 22 bytes of the fields that follow.
        put16(fmt, 22);
        put16(fmt, 2); // fwHeadLayer: ACM_MPEG_LAYER2
        put32(fmt, std::uint32_t(frame.bitrate));
        put16(fmt, kModes[frame.mode]);
        // The mode extension only applies to joint stereo, as a single flag bit: extension 2 gives
        // 4.
        put16(fmt, frame.mode == 1 ? 1u << frame.modeExtension : 0);
        put16(fmt, 1);                                // wHeadEmphasis: none
        put16(fmt, 0x10 | (frame.crc ? 0x08 : 0x00)); // ACM_MPEG_ID_MPEG1, PROTECTIONBIT
        put32(fmt, 0);                                // dwPTSLow
        put32(fmt, 0);                                // dwPTSHigh
    }
    std::string fact;
    // The fact chunk holds the length in sample frames per channel.
    put32(fact, std::uint32_t(signal.frames()));

    std::string body = "WAVE";
    putChunk(body, "fmt ", fmt);
    putChunk(body, "fact", fact);
    putChunk(body, "data", stream);
    std::string file = "RIFF";
    // The RIFF size counts everything after its own 8-byte header, starting at WAVE.
    put32(file, std::uint32_t(body.size()));
    file += body;
    std::string path = dir.file(name);
    writeFile(path, file);
    return path;
}

std::string id3v1Tag(const std::string& title) {
    std::string tag = "TAG" + title.substr(0, 30);
    // ID3v1 is a fixed 128 bytes: TAG, a 30-byte title truncated or zero-padded, empty artist,
    // album, year and comment, and one genre byte.
    tag.resize(3 + 30 + 30 + 30 + 4 + 30, '\0');
    tag += char(12); // genre: other
    return tag;
}

std::string apeTag(const std::vector<std::pair<std::string, std::string>>& items, bool withHeader) {
    constexpr std::uint32_t kHasHeader = 1u << 31;
    constexpr std::uint32_t kIsHeader = 1u << 29;
    constexpr std::uint32_t kBinary = 1u << 1;
    std::string body;
    for (const auto& [key, value] : items) {
        // Each item: value size, flags, key, a zero byte, then the value.
        put32(body, std::uint32_t(value.size()));
        put32(body, kBinary);
        body += key;
        body += '\0';
        body += value;
    }
    auto headerOrFooter = [&](std::uint32_t flags) {
        std::string bytes = "APETAGEX";
        // Version 2000 when a header is written, 1000 otherwise.
        put32(bytes, withHeader ? 2000 : 1000);
        // The size excludes the header, so it is the same in header and footer.
        put32(bytes, std::uint32_t(body.size() + 32)); // the items and the footer
        put32(bytes, std::uint32_t(items.size()));
        put32(bytes, flags);
        bytes.append(8, '\0');
        return bytes;
    };
    if (!withHeader) return body + headerOrFooter(0);
    // Header and footer both mark the tag as having a header; only the header sets the is-header
    // bit.
    return headerOrFooter(kHasHeader | kIsHeader) + body + headerOrFooter(kHasHeader);
}

std::string lyrics3v1Tag(const std::string& lyrics) {
    return "LYRICSBEGIN" + lyrics + "LYRICSEND";
}

std::string lyrics3v2Tag(const std::string& lyrics) {
    char size[8];
    std::snprintf(size, sizeof size, "%05zu", lyrics.size());
    // The indications field: lyrics present, no timestamps, not inhibited.
    std::string tag = "LYRICSBEGIN" + std::string("IND00003110") + "LYR" + size + lyrics;
    // The six-digit size counts from LYRICSBEGIN to the end of the last field, without itself and
    // LYRICS200: for "la", 11+11+10 = 32, written 000032.
    std::snprintf(size, sizeof size, "%06zu", tag.size());
    return tag + size + "LYRICS200";
}

namespace {

std::uint32_t oggChecksum(const std::string& page) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, starting from zero with
        // no final inversion; the checksum field at bytes 22 to 25 counts as zeros, so a stale
        // value there does not matter.
        crc ^= std::uint32_t(i >= 22 && i < 26 ? 0 : std::uint8_t(page[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

} // namespace

std::vector<OggPageSpan> oggPages(const std::string& bytes) {
    std::vector<OggPageSpan> pages;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    // Walks pages back to back from the start and stops at the first place without OggS or at a
    // page cut short by the end of the data; checksums are not verified.
    while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
        const std::size_t segments = p[at + 26];
        if (at + 27 + segments > bytes.size()) break;
        OggPageSpan page;
        page.at = at;
        page.length = 27 + segments;
        // Page length is the 27-byte header, one lacing byte per segment and the lacing values:
        // segments of 255, 255 and 10 give 27+3+520 = 550.
        for (std::size_t s = 0; s < segments; ++s) page.length += p[at + 27 + s];
        if (at + page.length > bytes.size()) break;
        // The granule position is a little-endian 64-bit value at offset 6.
        for (int b = 7; b >= 0; --b) page.granule = page.granule << 8 | p[at + 6 + b];
        pages.push_back(page);
        at += page.length;
    }
    return pages;
}

void setOggGranule(std::string& bytes, std::size_t at, std::uint64_t granule) {
    for (const OggPageSpan& page : oggPages(bytes)) {
        // at must be the start of a page reached by that walk; any other offset throws.
        if (page.at != at) continue;
        for (int b = 0; b < 8; ++b) bytes[at + 6 + b] = char((granule >> (8 * b)) & 0xFF);
        std::string checksum;
        // The checksum is computed after the new granule is in place and stored little-endian.
        put32(checksum, oggChecksum(bytes.substr(at, page.length)));
        bytes.replace(at + 22, 4, checksum);
        return;
    }
    throw std::runtime_error("no Ogg page there");
}

std::string writeBytes(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    writeFile(path, bytes);
    return path;
}

std::string readBytes(const std::string& path) {
    return readFile(path);
}

std::string writeTruncated(const TempDir& dir, const std::string& name, const std::string& source,
                           std::uintmax_t bytes) {
    std::string content = readFile(source);
    // A length at or past the file's size copies it whole.
    if (bytes < content.size()) content.resize(std::size_t(bytes));
    return writeBytes(dir, name, content);
}

Signal decodeAll(const std::string& path) {
    Signal signal;
    signal.rate = 0;
    auto opened = audio::openDecoder(path);
    // An empty result and a null decoder both count as failure; rate 0 and ADD_FAILURE let the
    // caller notice without aborting the test.
    auto decoder = opened ? std::move(*opened) : nullptr;
    if (!decoder) {
        ADD_FAILURE() << "cannot open " << path;
        return signal;
    }
    // When the length is only an estimate, scan first so frames() sizes the buffer well; the final
    // resize keeps only what read returned either way.
    if (!decoder->lengthIsExact()) decoder->scan();
    signal.rate = decoder->sampleRate();
    signal.channels = decoder->channels();
    signal.samples.resize(std::size_t(decoder->frames() * signal.channels));
    constexpr std::size_t kChunk = 4096;
    std::size_t frames = 0;
    for (;;) {
        if (signal.samples.size() < (frames + kChunk) * std::size_t(signal.channels))
            signal.samples.resize((frames + kChunk) * std::size_t(signal.channels));
        const std::size_t got =
            decoder->read(signal.samples.data() + frames * std::size_t(signal.channels), kChunk);
        frames += got;
        // A short read marks the end; the buffer grows by a chunk whenever frames() was too low.
        if (got < kChunk) break;
    }
    signal.samples.resize(frames * std::size_t(signal.channels));
    return signal;
}

float maxAbsDifference(const float* a, const float* b, std::size_t count) {
    float most = 0;
    // Zero for an empty range.
    for (std::size_t i = 0; i < count; ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

int runTool(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]; stdin is /dev/null, stdout goes to stdoutPath
    // (created or truncated) or /dev/null, and stderr is discarded.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // -1 for a failed spawn, a failed wait other than EINTR, or a child ended by a signal;
    // otherwise its exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Signal decodeWithFfmpeg(const std::string& path, int rate, int channels) {
    Signal signal;
    signal.rate = rate;
    signal.channels = channels;
    const std::string raw = path + ".ffmpeg.f32";
    // ffmpeg writes raw little-endian floats, converted to the requested rate and channel count,
    // to stdout, which runTool sends to a file beside the input.
    const int status =
        runTool({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-f", "f32le", "-acodec",
                 "pcm_f32le", "-ac", std::to_string(channels), "-ar", std::to_string(rate), "-"},
                raw);
    const std::string bytes = readFile(raw);
    fs::remove(raw);
    // On failure the Signal keeps its rate and channels but holds no samples.
    if (status != 0) return signal;
    // A trailing partial float is dropped by the integer division.
    signal.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(signal.samples.data(), bytes.data(), signal.samples.size() * sizeof(float));
    return signal;
}

} // namespace rondelia::testing
