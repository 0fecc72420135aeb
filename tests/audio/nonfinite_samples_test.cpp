// A float WAV file may hold NaN, infinities and absurd values (damage, a broken editor):
// they reach neither the mix nor the resampler, and the rest of the file plays.

#include "decoder.h"
#include "fixtures.h"
#include "mixer_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace rondelia::audio;
using namespace rondelia::testing;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A mono tone at `rate` whose first frames are the given bad and good values.
Signal toneAfter(int rate, const std::vector<float>& first) {
    Signal signal = makeTone(rate, 1, rate / 5, 440.0, 0.5);
    std::copy(first.begin(), first.end(), signal.samples.begin());
    return signal;
}

TEST(NonFiniteSamples, DecoderGivesSilenceForNanAndTheLimitForTheRest) {
    TempDir dir;
    const std::vector<float> stored = {0.25f, kNan, kInf, -kInf, 1e30f, -1e30f, 20.0f, -0.5f, 1.5f};
    const std::vector<float> expected = {0.25f,  0.0f,  16.0f, -16.0f, 16.0f,
                                         -16.0f, 16.0f, -0.5f, 1.5f};
    const std::string path = writeWav(dir, "bad.wav", toneAfter(48000, stored), WavSample::Float32);

    auto opened = openDecoder(path);
    const auto decoder = opened ? std::move(*opened) : nullptr;
    ASSERT_NE(decoder, nullptr);
    std::vector<float> got(stored.size());
    ASSERT_EQ(decoder->read(got.data(), got.size()), got.size());
    EXPECT_EQ(got, expected);
    // A seek back reads the same.
    ASSERT_TRUE(decoder->seek(1));
    float again = 1.0f;
    ASSERT_EQ(decoder->read(&again, 1), 1u);
    EXPECT_EQ(again, 0.0f);
}

TEST(NonFiniteSamples, ResampledMixStaysFiniteAndTheToneGoesOn) {
    TempDir dir;
    // 44.1 kHz on a 48 kHz device: the samples pass through the resampler's filter, which
    // one NaN would fill for good.
    const std::string path =
        writeWav(dir, "bad.wav", toneAfter(44100, {kNan, kInf, -kInf, kNan}), WavSample::Float32);
    MixerHarness harness;
    const HSTREAM stream = harness.create(path);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, true));
    const std::vector<float> mix = harness.pull(4800);
    for (const float sample : mix) ASSERT_TRUE(std::isfinite(sample));
    float loudest = 0.0f;
    for (std::size_t i = mix.size() / 2; i < mix.size(); ++i)
        loudest = std::max(loudest, std::fabs(mix[i]));
    EXPECT_GT(loudest, 0.2f); // the tone, not silence
    EXPECT_LT(loudest, 1.0f);
}

} // namespace
