// Streams played through a virtual device, real files decoded, the mix checked sample by
// sample against the library's own decode of the same file.

#include "fixtures.h"
#include "mixer_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace rondelia;
using namespace rondelia::testing;
using audio::ChannelPosition;

namespace {

// Frames pulled past the end of a decode; silentFrom then requires every one of them to be exactly
// zero, so anything played after the end shows up as a failure.
constexpr std::size_t kTail = 4096; // frames of silence checked after the end

// Frames [from, from + count) of one side of a decode, mono shown on both sides.
float sideAt(const Signal& s, std::int64_t frame, int side) {
    // A mono reference has only channel 0, and the mix is stereo, so both sides of the mix are
    // compared with that one channel.
    return s.channels == 1 ? s.at(frame, 0) : s.at(frame, side);
}

// Compares a stereo mix with the reference decode starting at mix frame `offset`.
void expectMatches(const std::vector<float>& mix, const Signal& reference, std::size_t offset,
                   float gain = 1.0f, float tolerance = 1e-6f, std::size_t fromFrame = 0) {
    // The reference's length sets how much of the mix is checked. The ASSERT below makes sure the
    // mix holds offset plus that many frames before any index into it is read.
    const std::size_t frames = std::size_t(reference.frames());
    ASSERT_GE(mix.size() / 2, offset + frames);
    // `fromFrame` skips the reference's first frames but keeps their place in the mix. The restart
    // test uses it to leave out the 96 frames where the old sound fades under the new one.
    for (std::size_t i = fromFrame; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            const float want = sideAt(reference, std::int64_t(i), side) * gain;
            // The mix is interleaved stereo. Reference frame i on side s sits at (offset + i) * 2
            // + s; with offset 1000, frame 5 on the right side is index 2011.
            if (std::fabs(mix[(offset + i) * 2 + std::size_t(side)] - want) > tolerance) {
                // FAIL returns from this helper at the first frame that differs, so one bad
                // stretch reports one frame rather than thousands.
                FAIL() << "frame " << i << " side " << side << ": got "
                       << mix[(offset + i) * 2 + std::size_t(side)] << ", want " << want;
            }
        }
    }
}

// Takes a sample index, not a frame index, so callers pass frames * 2. Only exact zeros count as
// silence.
bool silentFrom(const std::vector<float>& mix, std::size_t firstSample) {
    for (std::size_t i = firstSample; i < mix.size(); ++i)
        if (mix[i] != 0.0f) return false;
    return true;
}

// One file format to test. `make` writes the test tone in that format, and `rate` and `channels`
// set both the tone and the device it plays on.
struct Format {
    const char* name;
    std::string (*make)(const TempDir&, const Signal&);
    int rate;
    int channels;
};

// Each entry's name becomes its test's name through the INSTANTIATE lambda below. The option
// strings are passed as they stand to writeMp3.
const Format kFormats[] = {
    {"wav16_stereo_48k", [](const TempDir& d, const Signal& s) { return writeWav(d, "a.wav", s); },
     48000, 2},
    {"wav16_mono_44k", [](const TempDir& d, const Signal& s) { return writeWav(d, "a.wav", s); },
     44100, 1},
    {"wavfloat_stereo_44k",
     [](const TempDir& d, const Signal& s) { return writeWav(d, "a.wav", s, WavSample::Float32); },
     44100, 2},
    {"wavfloat_mono_48k",
     [](const TempDir& d, const Signal& s) { return writeWav(d, "a.wav", s, WavSample::Float32); },
     48000, 1},
    {"ogg", [](const TempDir& d, const Signal& s) { return writeOgg(d, "a.ogg", s); }, 44100, 2},
    {"mp2", [](const TempDir& d, const Signal& s) { return writeMp2(d, "a.mp2", s); }, 48000, 2},
    {"mp3_cbr", [](const TempDir& d, const Signal& s) { return writeMp3(d, "a.mp3", s, "-b 128"); },
     44100, 2},
    {"mp3_vbr", [](const TempDir& d, const Signal& s) { return writeMp3(d, "a.mp3", s, "-V 2"); },
     48000, 2},
    {"mp3_vbr_no_xing",
     [](const TempDir& d, const Signal& s) { return writeMp3(d, "a.mp3", s, "-V 2 -t"); }, 44100,
     2},
    {"mp3_cbr_no_xing_mono",
     [](const TempDir& d, const Signal& s) { return writeMp3(d, "a.mp3", s, "-b 64 -t"); }, 44100,
     1},
    {"mp3_id3",
     [](const TempDir& d, const Signal& s) {
         // The file carries an ID3v2 tag ahead of its audio, so the stream has to open, decode and
         // measure the file past the tag.
         return writeMp3(d, "a.mp3", s, "-b 128 --add-id3v2 --tt Jingle --ta Studio");
     },
     44100, 2},
    {"mpeg_in_wav_mp2",
     [](const TempDir& d, const Signal& s) { return writeMpegWav(d, "a.wav", s); }, 48000, 2},
    {"mpeg_in_wav_mp3",
     [](const TempDir& d, const Signal& s) { return writeMpegWav(d, "a.wav", s, true); }, 44100, 2},
};

// GoogleTest calls this to print a Format parameter in failure messages; without it, the struct
// would be shown as raw bytes.
void PrintTo(const Format& format, std::ostream* os) {
    *os << format.name;
}

// A fixture with no state. Each test takes its Format from kFormats through GetParam.
class FormatPlayback : public ::testing::TestWithParam<Format> {};

} // namespace

// Every format, at its own rate on a device of that rate (no conversion): what comes out
// is the decode, frame for frame from the first to the last, then silence, and the stream
// reports the same length and its end.
TEST_P(FormatPlayback, RendersTheWholeDecodeThenStops) {
    const Format& format = GetParam();
    TempDir dir;
    // Longer than the head and the ring together, so every part of the path is used.
    const Signal tone = makeTone(format.rate, format.channels, format.rate * 3 + 777);
    const std::string path = format.make(dir, tone);
    // The reference is the library's own decode of the file, so lossy formats are held to what
    // their decoder gives and not to the ideal tone.
    const Signal reference = decodeAll(path);
    ASSERT_GT(reference.frames(), format.rate * 3);

    // The device runs at the file's own rate, so no rate conversion stands between the decode and
    // the mix.
    MixerHarness mixer({{"Card"}}, format.rate);
    const HSTREAM stream = mixer.create(path);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    audio::waitForDecoder(); // the exact length of an MPEG file without a header is a scan away
    // The length is counted in 16-bit frames whatever the file stores, float files included. A 48
    // kHz stereo file of 144777 frames is 579108 bytes long.
    const QWORD bytesPerFrame = QWORD(reference.channels) * 2;
    EXPECT_EQ(BASS_ChannelGetLength(stream), QWORD(reference.frames()) * bytesPerFrame);

    ASSERT_TRUE(BASS_ChannelPlay(stream, true));
    // The pull runs kTail frames past the end, which covers the stop and the silence after it.
    const auto mix = mixer.pull(std::size_t(reference.frames()) + kTail, 1, 1000);
    expectMatches(mix, reference, 0);
    // Silence has to begin at the first sample after the decode's last frame.
    EXPECT_TRUE(silentFrom(mix, std::size_t(reference.frames()) * 2));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // At the end, the position counter stands exactly at the length.
    EXPECT_EQ(BASS_ChannelGetPosition(stream), BASS_ChannelGetLength(stream));
    // Seconds are frames divided by the file's rate.
    EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream)),
                    float(double(reference.frames()) / format.rate));
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
    EXPECT_EQ(info.freq, DWORD(format.rate));
    EXPECT_EQ(info.chans, DWORD(format.channels));
}

// The lambda names each instance after Format::name, so each format shows as its own test.
INSTANTIATE_TEST_SUITE_P(Formats, FormatPlayback, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A file at another rate than the device is converted: the right number of frames, the
// tone at the same pitch, the counter still in the file's own frames.
TEST(Conversion, FileAt44100OnA48000Device) {
    TempDir dir;
    // Two seconds at 44100 are 88200 frames, which come out as 96000 frames on a 48000 device.
    const int frames = 44100 * 2;
    const std::string path =
        writeWav(dir, "a.wav", makeTone(44100, 1, frames, 1000.0, 0.5), WavSample::Float32);
    MixerHarness mixer({{"Card"}}, 48000);
    const HSTREAM stream = mixer.create(path);
    ASSERT_NE(stream, 0u);
    BASS_ChannelPlay(stream, true);
    const auto mix = mixer.pull(96000 + kTail);
    // A tone of the same frequency made directly at 48000. If the pitch is kept, the converted mix
    // matches it sample by sample.
    const Signal ideal = makeTone(48000, 1, 96000, 1000.0, 0.5);
    // Away from the edges, where the converter's filter rings against silence.
    float worst = 0;
    // Only the left side is compared, since the mono file lands the same on both sides. 200 frames
    // are left out at each end.
    for (std::size_t i = 200; i < 96000 - 200; ++i)
        worst = std::max(worst, std::fabs(mix[i * 2] - ideal.samples[i]));
    EXPECT_LT(worst, 2e-3f);
    EXPECT_TRUE(silentFrom(mix, 96000 * 2));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // The counter stays in the file's frames: 88200 mono 16-bit frames are 176400 bytes, not a
    // figure based on 96000.
    EXPECT_EQ(BASS_ChannelGetPosition(stream), QWORD(frames) * 2);
}

// Where each speaker pair lands, by the device's channel map.
TEST(Routing, PairsLandOnTheirOwnChannels) {
    using P = ChannelPosition;
    // A 5.1 map with the rears at 2 and 3, and the centre and LFE at 4 and 5.
    const std::vector<P> surround{P::FrontLeft, P::FrontRight,  P::RearLeft,
                                  P::RearRight, P::FrontCenter, P::Lfe};
    // The same speakers in another order. Pair 2 has to follow the rear positions to 4 and 5, so
    // pairs go by position and not by index.
    const std::vector<P> paSurround{P::FrontLeft, P::FrontRight, P::FrontCenter,
                                    P::Lfe,       P::RearLeft,   P::RearRight};
    // Eight channels with no positions, where pair n goes by index to channels 2n−2 and 2n−1.
    const std::vector<P> aux(8, P::Other);
    struct Case {
        const char* name;
        std::vector<P> map;
        int pair;
        // The device channels that this pair is expected to reach.
        int left, right;
    } cases[] = {
        {"stereo pair 1", {P::FrontLeft, P::FrontRight}, 1, 0, 1},
        {"5.1 pair 1", surround, 1, 0, 1},
        {"5.1 pair 2 is the rear", surround, 2, 2, 3},
        {"5.1 pair 3 is centre and LFE", surround, 3, 4, 5},
        {"5.1 in another order, pair 2", paSurround, 2, 4, 5},
        {"5.1 in another order, pair 3", paSurround, 3, 2, 3},
        {"aux pair 1", aux, 1, 0, 1},
        {"aux pair 3", aux, 3, 4, 5},
        {"aux pair 4", aux, 4, 6, 7},
    };
    TempDir dir;
    const std::string path = writeWav(dir, "a.wav", makeTone(48000, 2, 4800));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixerHarness mixer({{"Card", c.map}});
        // BASS_SPEAKER_N selects the pair the stream plays on.
        const HSTREAM stream = mixer.create(path, BASS_SPEAKER_N(DWORD(c.pair)));
        ASSERT_NE(stream, 0u);
        BASS_ChannelPlay(stream, true);
        const int channels = int(c.map.size());
        const auto mix = mixer.pull(4800, 1);
        // Every channel outside the pair has to be exactly zero; being quiet is not enough.
        for (int ch = 0; ch < channels; ++ch) {
            const auto samples = MixerHarness::channel(mix, channels, ch);
            const float peak = *std::max_element(samples.begin(), samples.end());
            if (ch == c.left || ch == c.right)
                EXPECT_GT(peak, 0.4f) << "channel " << ch;
            else
                EXPECT_EQ(peak, 0.0f) << "channel " << ch;
        }
    }
}

// The default harness device has no second pair, so creating a stream on pair 2 fails.
TEST(Routing, PairBeyondTheDeviceFails) {
    TempDir dir;
    const std::string path = writeWav(dir, "a.wav", makeTone(48000, 2, 4800));
    MixerHarness mixer;
    // A failed creation returns handle 0 and leaves an error code set.
    EXPECT_EQ(mixer.create(path, BASS_SPEAKER_N(2)), 0u);
    EXPECT_NE(BASS_ErrorGetCode(), 0);
}

// A constant signal shows the gain itself: exact once ramped, and never a step.
class Volume : public ::testing::Test {
protected:
    void SetUp() override {
        Signal dc;
        dc.rate = 48000;
        dc.channels = 2;
        // Four seconds of a constant 0.5 on both channels (48000 × 4 × 2 samples), so every output
        // sample is 0.5 times the gain.
        dc.samples.assign(48000 * 4 * 2, 0.5f);
        path = writeWav(dir, "dc.wav", dc, WavSample::Float32);
    }
    TempDir dir;
    std::string path;
};

TEST_F(Volume, ExactOnceRampedForEveryStep) {
    MixerHarness mixer;
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    // The steps include 1 and 0, and a jump from 0 back to 100.
    for (int volume : {100, 73, 50, 1, 0, 100}) {
        SCOPED_TRACE(volume);
        BASS_ChannelSetAttributes(stream, 0, volume, -101);
        // The first buffer after a change holds the ramp, so only the second is checked against
        // the exact level; at volume 73 that level is 0.365.
        mixer.pull(512, 1, 512); // the ramp
        const auto mix = mixer.pull(512, 1, 512);
        for (float s : mix) ASSERT_FLOAT_EQ(s, 0.5f * float(volume) / 100.0f);
    }
}

TEST_F(Volume, StepsAreRampedAcrossTheBuffer) {
    MixerHarness mixer;
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    // One buffer at full volume first, so the level is steady at 0.5 before the change.
    mixer.pull(256, 1, 256);
    BASS_ChannelSetAttributes(stream, 0, 0, -101);
    const auto down = mixer.pull(256, 1, 256);
    BASS_ChannelSetAttributes(stream, 0, 100, -101);
    const auto up = mixer.pull(256, 1, 256);
    // Starts at the steady level, so the first frame of the down ramp is measured against 0.5.
    float previous = 0.5f;
    for (const auto* buffer : {&down, &up}) {
        for (std::size_t i = 0; i < buffer->size(); i += 2) {
            // The largest step a full swing spread over one buffer may make.
            ASSERT_LE(std::fabs((*buffer)[i] - previous), 0.5f / 256 + 1e-6f) << "frame " << i / 2;
            previous = (*buffer)[i];
        }
    }
    // The up ramp reaches 255/256 of full in its last frame, which is about 0.498.
    EXPECT_FLOAT_EQ(up.back(), 0.5f * (255.0f / 256.0f));
}

TEST_F(Volume, StopFadesOutWithinAFewMillisecondsInsteadOfCutting) {
    MixerHarness mixer;
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    mixer.pull(1024);
    BASS_ChannelStop(stream);
    // The state reads stopped at once, while the fade still sounds.
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    const auto mix = mixer.pull(1024, 1, 1024);
    // Frame 1 is already one fade step down, about 0.4948, so it falls between 0.48 and 0.5.
    EXPECT_LT(mix[2], 0.5f);
    EXPECT_GT(mix[2], 0.48f);
    // Each frame falls by at most 0.5 / 96.
    for (std::size_t i = 2; i < 200; i += 2)
        EXPECT_LE(std::fabs(mix[i] - mix[i - 2]), 0.5f / 96 + 1e-6f);
    // After 96 frames, which is 2 ms at 48 kHz, the fade is over and the stream is silent.
    EXPECT_TRUE(silentFrom(mix, 2 * 96));
}

// Loops, starts and the end, on a file longer than head and ring so laps go through both.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        // Two seconds plus 321 frames, so laps never end on a round buffer boundary.
        path =
            writeWav(dir, "a.wav", makeTone(48000, 2, 48000 * 2 + 321, 441.0), WavSample::Float32);
        reference = decodeAll(path);
        frames = std::size_t(reference.frames());
    }
    TempDir dir;
    std::string path;
    Signal reference;
    std::size_t frames = 0;
    // One harness for each test, built with its default device.
    MixerHarness mixer;
};

TEST_F(Transport, LoopWrapsWithoutAGap) {
    const HSTREAM stream = mixer.create(path, BASS_SAMPLE_LOOP);
    BASS_ChannelPlay(stream, true);
    // Buffers of 937 frames do not divide the file's length, so each wrap falls in the middle of a
    // buffer.
    const auto mix = mixer.pull(frames * 3 + 1000, 1, 937);
    for (std::size_t lap = 0; lap < 3; ++lap) {
        SCOPED_TRACE(lap);
        expectMatches(mix, reference, lap * frames);
    }
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    // After three full laps and 1000 frames, the counter shows only the 1000 frames of the current
    // lap, at 4 bytes each.
    EXPECT_EQ(BASS_ChannelGetPosition(stream), QWORD(1000) * 4); // the counter starts again
}

TEST_F(Transport, LoopFlagChangedWhilePlaying) {
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    // Half the file is played before the flag is set.
    mixer.pull(frames / 2);
    BASS_ChannelSetFlags(stream, BASS_SAMPLE_LOOP); // gained: it goes round
    auto mix = mixer.pull(frames);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    // The first frames − frames/2 frames of this pull finish the lap. The rest has to be the start
    // of the file again.
    expectMatches(
        std::vector<float>(mix.begin() + std::ptrdiff_t(frames - frames / 2) * 2, mix.end()),
        Signal{48000, 2,
               std::vector<float>(reference.samples.begin(),
                                  reference.samples.begin() + std::ptrdiff_t(frames / 2) * 2)},
        0);
    BASS_ChannelSetFlags(stream, 0); // lost: it plays this lap to its end and stops
    mix = mixer.pull(frames);
    // After the second pull, the new lap stands at frames/2, so `left` frames of that lap remain
    // before the end.
    const std::size_t left = frames - frames / 2;
    // The lap's last frame still sounds, and the silence starts right after it.
    EXPECT_NE(mix[(left - 1) * 2], 0.0f);
    EXPECT_TRUE(silentFrom(mix, left * 2));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
}

TEST_F(Transport, RestartPutsTheFirstFrameAtTheStartOfTheNextBuffer) {
    const HSTREAM stream = mixer.create(path);
    // One stream serves every case, and each case starts by restarting it from the top.
    struct Case {
        const char* name;
        std::size_t playedBefore;
        bool stopFirst;
        bool wasPlaying; // what played fades out over the new start's first 96 frames
    } cases[] = {{"restart while playing in the head", 1000, false, true},
                 {"restart while playing from the ring", frames - 5000, false, true},
                 {"play after stop", 70000, true, false},
                 {"play after the end", frames + 10, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BASS_ChannelPlay(stream, true);
        mixer.pull(c.playedBefore);
        if (c.stopFirst) {
            BASS_ChannelStop(stream);
            mixer.pull(3000);
        }
        BASS_ChannelPlay(stream, true);
        // The counter goes back to 0 as soon as the play call returns, before any mix.
        EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
        const auto mix = mixer.pull(frames + 100, 1, 256);
        // When something was playing, the first 96 frames are left out here and checked on their
        // own below.
        expectMatches(mix, reference, 0, 1.0f, 1e-6f, c.wasPlaying ? 96 : 0);
        if (c.wasPlaying) {
            // The file's first frames with the old sound fading away under them, never more
            // than the old sound's level.
            for (std::size_t i = 0; i < 96; ++i)
                ASSERT_LE(std::fabs(mix[2 * i] - reference.at(std::int64_t(i), 0)), 0.5f) << i;
        }
    }
}

// Playing again without a restart must not move a stream that is already playing.
TEST_F(Transport, PlayWithoutRestartLeavesAPlayingStreamAlone) {
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, false);
    mixer.pull(4800);
    BASS_ChannelPlay(stream, false);
    mixer.pull(200);
    // 4800 frames and then 200 frames, counted straight through as 5000 frames of 4 bytes.
    EXPECT_EQ(BASS_ChannelGetPosition(stream), QWORD(5000) * 4);
}

TEST_F(Transport, PositionCountsPlayedFramesExactly) {
    const HSTREAM stream = mixer.create(path);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
    BASS_ChannelPlay(stream, true);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING); // at once, before any mix
    // The counts sit around one second and one frame short of the end; each one is played from a
    // fresh restart.
    for (std::size_t played :
         {std::size_t(1), std::size_t(47999), std::size_t(48000), frames - 1}) {
        BASS_ChannelPlay(stream, true);
        mixer.pull(played, 1, 4096);
        EXPECT_EQ(BASS_ChannelGetPosition(stream), QWORD(played) * 4) << played;
    }
    // One second at 48000 stereo 16-bit frames is 192000 bytes.
    EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(stream, 48000 * 4), 1.0f);
    EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream)),
                    float(frames) / 48000.0f);
}

TEST_F(Transport, AutoFreeStreamFreesItselfAfterItsEnd) {
    const HSTREAM stream = mixer.create(path, BASS_STREAM_AUTOFREE);
    ASSERT_NE(stream, 0u);
    BASS_ChannelPlay(stream, false);
    // The pull runs 100 frames past the end, so the stream ends and frees itself.
    mixer.pull(frames + 100);
    // Lets the decoder catch up before the handle is checked.
    audio::waitForDecoder();
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    // The freed handle reads as stopped, and a play on it fails with the handle error.
    EXPECT_FALSE(BASS_ChannelPlay(stream, true)); // the handle is gone
    EXPECT_EQ(BASS_ErrorGetCode(), audio::ErrorHandle);
}

TEST_F(Transport, OverlappingStreamsOfOneFileAddUp) {
    const HSTREAM a = mixer.create(path, BASS_STREAM_AUTOFREE);
    const HSTREAM b = mixer.create(path, BASS_STREAM_AUTOFREE);
    BASS_ChannelPlay(a, false);
    BASS_ChannelPlay(b, false);
    const auto mix = mixer.pull(frames);
    // Both streams start together, so the mix is twice the decode, and the tolerance is doubled
    // with it.
    expectMatches(mix, reference, 0, 2.0f, 2e-6f);
}

TEST_F(Transport, FreedStreamFallsSilentAndItsHandleIsDead) {
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    mixer.pull(2000);
    EXPECT_TRUE(BASS_StreamFree(stream));
    const auto mix = mixer.pull(2048, 1, 1024);
    // The freed stream fades out over 96 frames, like a stop, and then falls silent.
    EXPECT_TRUE(silentFrom(mix, 2 * 96));
    // Handle 0, the freed handle, a number that was never handed out, and all bits set all have to
    // fail alike.
    for (DWORD dead : {DWORD(0), stream, DWORD(12345), DWORD(0xffffffff)}) {
        SCOPED_TRACE(dead);
        EXPECT_FALSE(BASS_ChannelPlay(dead, true));
        EXPECT_FALSE(BASS_ChannelStop(dead));
        EXPECT_EQ(BASS_ChannelIsActive(dead), BASS_ACTIVE_STOPPED);
        BASS_CHANNELINFO info;
        EXPECT_FALSE(BASS_ChannelGetInfo(dead, &info));
        EXPECT_FALSE(BASS_ChannelSetFlags(dead, BASS_SAMPLE_LOOP));
        EXPECT_FALSE(BASS_ChannelSetAttributes(dead, 0, 50, -101));
        // Calls that return a quantity signal failure with QWORD(-1), or with a negative number of
        // seconds.
        EXPECT_EQ(BASS_ChannelGetLength(dead), QWORD(-1));
        EXPECT_EQ(BASS_ChannelGetPosition(dead), QWORD(-1));
        EXPECT_LT(BASS_ChannelBytes2Seconds(dead, 1000), 0.0f);
        EXPECT_FALSE(BASS_StreamFree(dead));
        // The last call leaves the handle error set.
        EXPECT_EQ(BASS_ErrorGetCode(), audio::ErrorHandle);
    }
}

// Files that are not sound, or stop being there: a 0 handle or a clean end, never a crash
// or a hang.
TEST(BadInput, FilesThatAreNotSound) {
    TempDir dir;
    const Signal tone = makeTone(44100, 2, 44100 * 3);
    const std::string wav = writeWav(dir, "good.wav", tone);
    const std::string mp3 = writeMp3(dir, "good.mp3", tone);
    const std::string ogg = writeOgg(dir, "good.ogg", tone);
    std::string noise(20000, '\0');
    // Bytes worked out from their index, so the file is the same on every run.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        std::string path;
        // A truncated file may open and end early. A file that must not open has to give handle 0
        // and set an error.
        bool mayOpen; // a truncated file may open and end early
    } cases[] = {
        {"missing", dir.file("missing.wav"), false},
        {"directory", dir.path().string(), false},
        {"empty", writeBytes(dir, "empty.wav", ""), false},
        {"text", writeBytes(dir, "text.mp3", "Это не звук, а текст.\r\n"), false},
        {"random bytes named mp3", writeBytes(dir, "noise.mp3", noise), false},
        {"truncated wav", writeTruncated(dir, "cut.wav", wav, 30000), true},
        {"truncated mp3", writeTruncated(dir, "cut.mp3", mp3, 9000), true},
        {"truncated ogg", writeTruncated(dir, "cut.ogg", ogg, 9000), true},
        {"wav header only", writeTruncated(dir, "head.wav", wav, 44), false},
        {"wav without a frame", writeWav(dir, "none.wav", makeTone(44100, 2, 0)), false},
    };
    MixerHarness mixer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HSTREAM stream = mixer.create(c.path);
        if (!c.mayOpen) {
            EXPECT_EQ(stream, 0u);
            EXPECT_NE(BASS_ErrorGetCode(), 0);
            continue;
        }
        // A truncated file may also be refused; either result passes.
        if (stream == 0) continue;
        BASS_ChannelPlay(stream, true);
        // Four seconds is more than the whole three-second file, so the truncated stream has to
        // reach its end.
        mixer.pull(44100 * 4);
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
        // Even when a stream ends early, its position has to meet its length.
        EXPECT_EQ(BASS_ChannelGetPosition(stream), BASS_ChannelGetLength(stream));
        BASS_StreamFree(stream);
    }
}

TEST(BadInput, FileDeletedWhileItsStreamPlays) {
    TempDir dir;
    const Signal tone = makeTone(48000, 2, 48000 * 6);
    // WAV and MP3 are both checked, as each opens the file through its own decoder.
    for (const std::string& path : {writeWav(dir, "a.wav", tone), writeMp3(dir, "a.mp3", tone)}) {
        SCOPED_TRACE(path);
        MixerHarness mixer;
        const HSTREAM stream = mixer.create(path);
        ASSERT_NE(stream, 0u);
        BASS_ChannelPlay(stream, true);
        mixer.pull(48000);
        std::filesystem::remove(path); // the open file stays readable: it plays on to its end
        // Six more seconds is more than the five that remain, so the stream has to reach its end.
        mixer.pull(48000 * 6);
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    }
}

// A card unplugged (or a sink unloaded) while its carts play: they fall silent and say so,
// the other device plays on, and freeing everything still works.
TEST(LostDevice, ItsStreamsStallAndTheOtherDevicePlaysOn) {
    TempDir dir;
    const std::string path = writeWav(dir, "a.wav", makeTone(48000, 2, 48000 * 3));
    MixerHarness mixer({{"Gone"}, {"Stays"}});
    // The third argument puts each stream on its own device: 1 is "Gone", and 2 is "Stays".
    const HSTREAM gone = mixer.create(path, 0, 1);
    const HSTREAM stays = mixer.create(path, 0, 2);
    BASS_ChannelPlay(gone, true);
    BASS_ChannelPlay(stays, true);
    // Each device is pulled once, so both streams are playing before the unplug.
    mixer.pull(4800, 1);
    mixer.pull(4800, 2);
    mixer.backend().unplug(1);
    // The stall shows at once, with no further pull.
    EXPECT_EQ(BASS_ChannelIsActive(gone), BASS_ACTIVE_STALLED);
    EXPECT_EQ(BASS_ChannelIsActive(stays), BASS_ACTIVE_PLAYING);
    // Device 2 keeps its level after device 1 is lost.
    const auto mix = mixer.pull(4800, 2);
    EXPECT_GT(*std::max_element(mix.begin(), mix.end()), 0.4f);
    BASS_ChannelStop(gone);
    // A stop takes a stalled stream to stopped.
    EXPECT_EQ(BASS_ChannelIsActive(gone), BASS_ACTIVE_STOPPED);
    BASS_ChannelPlay(gone, true);
    // Playing again on the lost device goes back to stalled, not to playing.
    EXPECT_EQ(BASS_ChannelIsActive(gone), BASS_ACTIVE_STALLED);
    EXPECT_TRUE(BASS_StreamFree(gone));
    BASS_SetDevice(1);
    // Freeing the lost device succeeds and leaves device 2's stream playing.
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_ChannelIsActive(stays), BASS_ACTIVE_PLAYING);
}
