// Any bytes as an audio file: creating a stream from them either fails cleanly or gives
// a stream that plays, mixes finite samples and reports a sane length and position.
// Every input is written to the same file in a private folder; the work per input is
// bounded by the frames pulled, whatever the file claims.

#include "bass.h"
#include "virtual_backend.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// libsndfile 1.2.0 loses the Vorbis state it made when an Ogg file turns out to be
// damaged (a plain sf_open on the same bytes shows it): a few KB per failed open, not ours.
// Named by function, and by library for a machine without a symbolizer, where a leak's
// frames carry only their library's name. We never call the Vorbis library ourselves.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vorbis_info_init\nleak:libvorbis.so\n";
}

namespace {

using namespace rondelia;

constexpr std::size_t kPullFrames = 1024;
constexpr int kPulls = 6;

struct Setup {
    std::shared_ptr<audio::VirtualBackend> backend =
        std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{{"Card"}});
    std::string folder;
    std::string path;

    Setup() {
        audio::useBackend(backend);
        if (!BASS_Init(1, 48000, 0, nullptr, nullptr)) std::abort();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/stream_fuzzer.XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        path = folder + "/input";
    }
    ~Setup() {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "stream_fuzzer: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup& s = setup();
    if (std::FILE* file = std::fopen(s.path.c_str(), "wb")) {
        const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
        check(std::fclose(file) == 0 && written, "cannot write the input file");
    }

    const HSTREAM stream = BASS_StreamCreateFile(false, s.path.c_str(), 0, 0, 0);
    if (!stream) {
        const int code = BASS_ErrorGetCode();
        check(code == audio::ErrorFormat || code == audio::ErrorFileOpen ||
                  code == audio::ErrorMemory || code == audio::ErrorFrequency,
              "stream creation failed with an unexpected error code");
        return 0;
    }

    BASS_CHANNELINFO info;
    check(BASS_ChannelGetInfo(stream, &info), "no channel info for a live stream");
    check(info.freq > 0 && info.chans > 0, "a stream without rate or channels");
    const QWORD length = BASS_ChannelGetLength(stream);
    const float seconds = BASS_ChannelBytes2Seconds(stream, length);
    check(std::isfinite(seconds) && seconds >= 0, "length in seconds is not a finite number");

    check(BASS_ChannelPlay(stream, true), "a live stream does not play");
    const int channels = s.backend->channels(1);
    std::vector<float> mix(kPullFrames * std::size_t(channels));
    for (int pull = 0; pull < kPulls; ++pull) {
        audio::waitForDecoder();
        check(s.backend->pullInto(1, mix.data(), kPullFrames), "the device closed");
        for (const float sample : mix) check(std::isfinite(sample), "a sample is not finite");
    }
    const QWORD position = BASS_ChannelGetPosition(stream);
    check(position != QWORD(-1), "no position for a live stream");
    check(std::isfinite(BASS_ChannelBytes2Seconds(stream, position)), "position not finite");
    BASS_ChannelStop(stream);
    check(BASS_StreamFree(stream), "a live stream cannot be freed");
    return 0;
}
