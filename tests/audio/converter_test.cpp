// The rate converter measured on pure tones: what it adds to a sine (images of the filter's
// transition band, ripple, noise) must stay far below anything a listener could hear, and a
// file at the device's own rate must pass through untouched.

#include "converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace rondelia::audio;

namespace {

// A sine of `amplitude` on every channel, made on the fly, as long as asked.
class ToneDecoder final : public Decoder {
public:
    ToneDecoder(int rate, int channels, double hz, double amplitude, std::int64_t frames)
        : m_rate(rate), m_channels(channels), m_hz(hz), m_amplitude(amplitude), m_frames(frames) {}
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    std::int64_t frames() const override { return m_frames; }
    bool lengthIsExact() const override { return true; }
    void scan() override {}
    std::size_t read(float* out, std::size_t count) override {
        const auto n = std::size_t(std::min<std::int64_t>(std::int64_t(count), m_frames - m_at));
        for (std::size_t i = 0; i < n; ++i) {
            const double phase =
                2 * std::numbers::pi * m_hz * double(m_at + std::int64_t(i)) / double(m_rate);
            for (int c = 0; c < m_channels; ++c)
                out[i * std::size_t(m_channels) + std::size_t(c)] =
                    float(m_amplitude * std::sin(phase));
        }
        m_at += std::int64_t(n);
        return n;
    }
    bool seek(std::int64_t frame) override {
        m_at = frame;
        return true;
    }

private:
    int m_rate;
    int m_channels;
    double m_hz;
    double m_amplitude;
    std::int64_t m_frames;
    std::int64_t m_at = 0;
};

std::vector<float> convertAll(Decoder& decoder, int deviceRate) {
    auto converter = Converter::create(decoder, deviceRate);
    EXPECT_TRUE(converter);
    std::vector<float> out;
    if (!converter) return out;
    std::vector<float> chunk(777 * 2); // not a multiple of anything the converter uses
    for (;;) {
        const std::size_t got = (*converter)->produce(chunk.data(), 777);
        out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got * 2));
        if (got < 777) break;
    }
    return out;
}

struct ToneFit {
    double gainDb;     // the tone's level out against in
    double residualDb; // everything else, as the level of a sine of the same power, dBFS
};

// Fits a sine and a cosine at `hz` (least squares, the converter's delay unknown) to one
// channel of `frames`, leaving out the first and last `margin` frames where the filter rings
// against the file's edges.
ToneFit fitTone(const std::vector<float>& frames, int channel, int rate, double hz,
                double amplitude, std::size_t margin) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const std::size_t begin = margin;
    const std::size_t end = frames.size() / 2 - margin;
    const auto at = [&](std::size_t i) { return double(frames[i * 2 + std::size_t(channel)]); };
    const auto phase = [&](std::size_t i) {
        return 2 * std::numbers::pi * hz * double(i) / double(rate);
    };
    for (std::size_t i = begin; i < end; ++i) {
        const double s = std::sin(phase(i));
        const double c = std::cos(phase(i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += at(i) * s;
        yc += at(i) * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double r = at(i) - a * std::sin(phase(i)) - b * std::cos(phase(i));
        residual += r * r;
    }
    const double rms = std::sqrt(residual / double(end - begin));
    return {20 * std::log10(std::hypot(a, b) / amplitude), 20 * std::log10(rms * std::sqrt(2.0))};
}

// 44.1 kHz to 48 kHz, the conversion nearly every MP3 cart goes through. The 15 kHz tone's
// image from the transition band lands at 18.9 kHz, inside the audible band; 19 and 20 kHz
// sit at the top of the passband, where a cheaper filter rolls off.
//
// Bounds: broadcast quality asks for artefacts below -90 dBFS. The converter measured
// -133.6 to -135.8 dBFS residual and at most 0.008 dB loss at 20 kHz; libsoxr's 16-bit
// recipes measured -110 to -116 dBFS and, the medium one, 0.19 dB loss at 20 kHz, for no
// CPU saved on this conversion (0.9 ms of CPU per second of stereo, each recipe within the
// noise of the measurement). So the bounds hold the quality we have, with margin, not the
// least we could pass with.
TEST(Converter, TonesAt44100To48000GainNothingAudible) {
    constexpr double kAmplitude = 0.9; // -0.9 dBFS: a loud, unclipped master
    const struct {
        double hz;
        int channels;
    } cases[] = {{1000, 2}, {15000, 2}, {19000, 2}, {20000, 2}, {1000, 1}, {15000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, " << c.channels << " channel(s)");
        ToneDecoder tone(44100, c.channels, c.hz, kAmplitude, 44100 * 3);
        const std::vector<float> out = convertAll(tone, 48000);
        ASSERT_EQ(out.size() / 2, std::size_t(48000 * 3));
        for (int channel = 0; channel < 2; ++channel) {
            const ToneFit fit = fitTone(out, channel, 48000, c.hz, kAmplitude, 4800);
            EXPECT_LT(fit.residualDb, -120.0) << "channel " << channel;
            EXPECT_LT(std::fabs(fit.gainDb), 0.02) << "channel " << channel;
        }
    }
}

TEST(Converter, TheDeviceRateIsNotResampled) {
    ToneDecoder tone(48000, 2, 15000, 0.9, 48000);
    auto converter = Converter::create(tone, 48000);
    ASSERT_TRUE(converter);
    EXPECT_FALSE((*converter)->resamples());
    ToneDecoder reference(48000, 2, 15000, 0.9, 48000);
    std::vector<float> want(48000 * 2);
    ASSERT_EQ(reference.read(want.data(), 48000), 48000u);
    EXPECT_EQ(convertAll(tone, 48000), want);
}

} // namespace
