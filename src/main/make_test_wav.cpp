// Writes the short tone that the setup dialog's test button plays: half a second of
// 1 kHz at 44.1 kHz, mono, 16-bit, with 10 ms ramps so that it starts and ends without
// a click.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    constexpr int rate = 44100;
    constexpr int frames = rate / 2;
    constexpr int ramp = rate / 100;
    std::vector<short> samples(frames);
    for (int i = 0; i < frames; ++i) {
        const double edge = std::min({1.0, double(i) / ramp, double(frames - 1 - i) / ramp});
        samples[std::size_t(i)] = short(
            std::lround(0.5 * 32767 * edge * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const bool written = sf_writef_short(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written ? 0 : 1;
}
