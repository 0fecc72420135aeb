// Writes the eight short sounds of the first-run demo into a folder: WAV and Ogg Vorbis
// files at a few rates and channel counts, so the demo also shows that players take
// every format and convert every rate. Everything is synthesised here, deterministically.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

double noteHz(int midiNote) {
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

// A ramp in and out so that a sound never starts or ends with a click.
double edges(double t, double length, double rampSeconds = 0.01) {
    return std::clamp(std::min(t, length - t) / rampSeconds, 0.0, 1.0);
}

// A soft tone of a few harmonics.
double tone(double hz, double t) {
    return std::sin(2 * pi * hz * t) + 0.35 * std::sin(4 * pi * hz * t) +
           0.15 * std::sin(6 * pi * hz * t);
}

// A struck note: a quick attack and an exponential decay.
double pluck(double hz, double t, double decayPerSecond) {
    if (t < 0) return 0;
    return std::min(1.0, t / 0.005) * std::exp(-decayPerSecond * t) * tone(hz, t);
}

// Repeatable white noise in -1..1.
class Noise {
public:
    double next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(m_state >> 11) / double(1ULL << 52) - 1.0;
    }

private:
    std::uint64_t m_state = 0x5eed;
};

// What a sound may keep from one sample to the next.
struct Synth {
    Noise noise;
    int rate = 0;
    double low[2] = {0, 0}, band[2] = {0, 0}; // a state-variable filter per channel
};

struct Sound {
    const char* name;
    int format;
    int rate;
    int channels;
    double seconds;
    bool looped; // no fade at the ends: it would be heard at every turn
    double (*sample)(double t, int channel, Synth& synth);
};

// Rising notes of a major arpeggio, then the chord held.
double jingle(double t, int channel, Synth&) {
    const int notes[] = {60, 64, 67, 72};
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        const double start = 0.18 * k;
        const double pan = channel == 0 ? 1.0 - 0.2 * k : 0.4 + 0.2 * k;
        sum += pan * pluck(noteHz(notes[k]), t - start, 1.2);
    }
    return 0.22 * sum;
}

// A short brass-like stab over a noise hit, falling in pitch.
double stinger(double t, int channel, Synth& synth) {
    const double fall = std::pow(2.0, -t);
    double chord = 0;
    for (int note : {55, 59, 62, 67}) {
        const double hz = noteHz(note) * fall;
        for (int h = 1; h <= 6; ++h) chord += std::sin(2 * pi * hz * h * t) / h;
    }
    const double hit = synth.noise.next() * std::exp(-18 * t);
    return (0.09 * chord * std::exp(-2.5 * t) + 0.35 * hit) * (channel == 0 ? 1.0 : 0.85);
}

// A bell: inharmonic partials that die away at different speeds.
double bell(double t, int, Synth&) {
    const double base = 523.25;
    const double ratios[] = {0.5, 1.0, 1.19, 1.56, 2.0, 2.51, 2.66, 3.01};
    const double decays[] = {0.6, 0.9, 1.4, 1.8, 2.2, 3.0, 3.4, 4.0};
    double sum = 0;
    for (int k = 0; k < 8; ++k)
        sum += std::exp(-decays[k] * t) * std::sin(2 * pi * base * ratios[k] * t) / (1 + 0.4 * k);
    return 0.3 * std::min(1.0, t / 0.002) * sum;
}

// A bed that loops without a seam: every frequency completes a whole number of cycles in
// the loop and the pulse divides it, so the last frame runs on into the first.
constexpr double bedSeconds = 8.0;
double bed(double t, int channel, Synth&) {
    const double cycles[] = {880, 1108, 1320, 1760}; // per loop: about A3, C#4, E4, A4
    double pad = 0;
    for (int k = 0; k < 4; ++k) {
        const double wobble = 0.002 * std::sin(2 * pi * (k + 1) * t / bedSeconds);
        pad += std::sin(2 * pi * cycles[k] * t / bedSeconds + (channel == 0 ? 0 : 0.7 * k) +
                        wobble * 100);
    }
    const double beat = std::fmod(t, 0.5); // 16 pulses a loop
    const double pulse = std::exp(-30 * beat) * std::sin(2 * pi * 55 * beat);
    return 0.12 * pad + 0.3 * pulse;
}

// Five beeps a second apart, the last one higher and longer.
double countdown(double t, int, Synth&) {
    const int beat = int(t);
    const double inBeat = t - beat;
    const bool last = beat == 4;
    const double length = last ? 0.6 : 0.15;
    if (beat > 4 || inBeat >= length) return 0;
    return 0.5 * edges(inBeat, length, 0.005) * std::sin(2 * pi * (last ? 1760 : 880) * inBeat);
}

// Noise swept through a resonant band-pass from low to high and back, panned across.
double whoosh(double t, int channel, Synth& synth) {
    const double length = 2.0;
    const double sweep = std::sin(pi * t / length);
    const double hz = 200 + 3800 * sweep * sweep;
    const double f = 2 * std::sin(pi * hz / synth.rate);
    const double in = synth.noise.next();
    double& low = synth.low[channel];
    double& band = synth.band[channel];
    low += f * band;
    band += f * (in - low - 0.3 * band);
    const double pan = channel == 0 ? 1.0 - t / length : t / length;
    return 0.35 * edges(t, length, 0.05) * sweep * (0.3 + 0.7 * pan) * band;
}

// Two chimes, high then low.
double dingDong(double t, int, Synth&) {
    return 0.45 * (pluck(659.25, t, 1.6) + pluck(523.25, t - 0.6, 1.3));
}

// Three rising brass chords, the last one held.
double fanfare(double t, int channel, Synth&) {
    const int chords[3][3] = {{55, 59, 62}, {57, 60, 64}, {60, 64, 67}};
    const double starts[] = {0.0, 0.35, 0.7};
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        const double local = t - starts[c];
        const double end = c == 2 ? 2.4 : 0.33;
        if (local < 0 || local > end) continue;
        for (int note : chords[c]) {
            const double hz = noteHz(note) * (channel == 0 ? 1.0 : 1.002);
            double saw = 0;
            for (int h = 1; h <= 8; ++h) saw += std::sin(2 * pi * hz * h * local) / h;
            sum += edges(local, end, 0.02) * saw;
        }
    }
    return 0.1 * sum;
}

const Sound sounds[] = {
    {"01-jingle.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2.4, false, jingle},
    {"02-stinger.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 1.6, false, stinger},
    {"03-bell.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 4.0, false, bell},
    {"04-bed-loop.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, bedSeconds, true, bed},
    {"05-countdown.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 5.0, false, countdown},
    {"06-whoosh.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 2.0, false, whoosh},
    {"07-ding-dong.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 2.5, false, dingDong},
    {"08-fanfare.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 3.2, false, fanfare},
};

bool write(const std::string& folder, const Sound& sound) {
    const std::string path = folder + "/" + sound.name;
    const auto frames = sf_count_t(std::lround(sound.seconds * sound.rate));
    std::vector<float> samples(std::size_t(frames * sound.channels));
    Synth synth;
    synth.rate = sound.rate;
    for (sf_count_t i = 0; i < frames; ++i) {
        const double t = double(i) / sound.rate;
        const double ramp = sound.looped ? 1.0 : edges(t, sound.seconds);
        for (int c = 0; c < sound.channels; ++c)
            samples[std::size_t(i * sound.channels + c)] =
                float(std::clamp(ramp * sound.sample(t, c, synth), -0.98, 0.98));
    }
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    if ((sound.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        double quality = 0.5;
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        std::fprintf(stderr, "%s: could not write\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    bool ok = true;
    for (const Sound& sound : sounds) ok = write(argv[1], sound) && ok;
    return ok ? 0 : 1;
}
