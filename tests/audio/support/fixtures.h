#pragma once
// Audio fixtures made by the tests: signals, and files of every format written from them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rondelia::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Interleaved float samples.
struct Signal {
    int rate = 48000;
    int channels = 2;
    std::vector<float> samples;
    std::int64_t frames() const { return std::int64_t(samples.size()) / channels; }
    float at(std::int64_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// A sine on each channel, channel c at `hz` * (c + 1), amplitude `amplitude`, no fades:
// every frame is distinguishable from its neighbours, so offsets show.
Signal makeTone(int rate, int channels, std::int64_t frames, double hz = 440.0,
                double amplitude = 0.5);

// A sine sweep on each channel, rising exponentially from `fromHz` (times 1 + c / 2 on
// channel c) to 40 times that over the signal: unlike a steady tone it repeats nowhere, so
// the offset of a lossy decoding can be found and checked.
Signal makeSweep(int rate, int channels, std::int64_t frames, double fromHz = 110.0,
                 double amplitude = 0.5);

// A square wave, the same on every channel: `amplitude` for `halfPeriod` frames, then
// -`amplitude` as long, loud from its first frame, so that its onset is one exact frame.
Signal makeSquare(int rate, int channels, std::int64_t frames, std::int64_t halfPeriod,
                  float amplitude);

enum class WavSample { Pcm16, Float32 };
std::string writeWav(const TempDir& dir, const std::string& name, const Signal& signal,
                     WavSample sample = WavSample::Pcm16);
std::string writeOgg(const TempDir& dir, const std::string& name, const Signal& signal);

// MPEG files through Debian's encoders. `extraArgs` go to the encoder as they stand,
// for instance "-b 128" (CBR), "-V 2" (VBR), "-t" (no Xing/LAME header), "--id3v2-only".
std::string writeMp3(const TempDir& dir, const std::string& name, const Signal& signal,
                     const std::string& extraArgs = "-b 128");
std::string writeMp2(const TempDir& dir, const std::string& name, const Signal& signal,
                     const std::string& extraArgs = "-b 192");
// The broadcast MPEG-in-WAV form: an MP2 (or MP3 with `layer3`) stream in the data chunk
// of a RIFF WAVE file with format tag 0x50 (0x55 for layer 3).
std::string writeMpegWav(const TempDir& dir, const std::string& name, const Signal& signal,
                         bool layer3 = false);

// Tags that taggers append to MPEG files, laid out as they write them.
std::string id3v1Tag(const std::string& title);
// APEv2 with its header, as most taggers write it, or only its footer, as APEv1 and some
// taggers have it. Each item is a key and a binary value.
std::string apeTag(const std::vector<std::pair<std::string, std::string>>& items,
                   bool withHeader = true);
std::string lyrics3v1Tag(const std::string& lyrics);
std::string lyrics3v2Tag(const std::string& lyrics);

// The pages of an Ogg file, in order, as far as they are whole.
struct OggPageSpan {
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint64_t granule = 0;
};
std::vector<OggPageSpan> oggPages(const std::string& bytes);
// Gives the page at `at` another granule position, and the checksum that goes with it.
void setOggGranule(std::string& bytes, std::size_t at, std::uint64_t granule);

std::string writeBytes(const TempDir& dir, const std::string& name, const std::string& bytes);
// The whole content of a file.
std::string readBytes(const std::string& path);
// The first `bytes` bytes of `source`, written as `name`.
std::string writeTruncated(const TempDir& dir, const std::string& name, const std::string& source,
                           std::uintmax_t bytes);

// The whole file through the library's own decoder (no conversion), as a Signal.
Signal decodeAll(const std::string& path);

// Largest absolute difference between two runs of samples of the same length.
float maxAbsDifference(const float* a, const float* b, std::size_t count);

// Runs a program with these arguments (no shell), its standard output into `stdoutPath`
// when given, else discarded; standard error is discarded. Returns its exit status, or -1
// when it could not be started or did not exit normally.
int runTool(const std::vector<std::string>& args, const std::string& stdoutPath = {});

// The whole file decoded by ffmpeg, a decoder independent of ours, at the file's own rate
// and with `channels` channels. Empty when ffmpeg fails.
Signal decodeWithFfmpeg(const std::string& path, int rate, int channels);

} // namespace rondelia::testing
