// Hotkeys start and stop players in the running program, and what they play is heard on
// the chosen output: the file itself, from its first frame, at the fader's level; the SOLO
// fade-out and a seamless loop, heard the same way.

#include "e2e_fixture.h"

#include <algorithm>
#include <cmath>

namespace rondelia::e2e {
namespace {

namespace rt = rondelia::testing;

constexpr int kRate = 48000;
constexpr std::size_t kWindow = kRate / 50; // 20 ms

using Writer = std::string (*)(const rt::TempDir&, const std::string&, const rt::Signal&);
std::string wav(const rt::TempDir& d, const std::string& n, const rt::Signal& s) {
    return rt::writeWav(d, n, s);
}
std::string mp2(const rt::TempDir& d, const std::string& n, const rt::Signal& s) {
    return rt::writeMp2(d, n, s);
}
std::string mp3(const rt::TempDir& d, const std::string& n, const rt::Signal& s) {
    return rt::writeMp3(d, n, s);
}
std::string ogg(const rt::TempDir& d, const std::string& n, const rt::Signal& s) {
    return rt::writeOgg(d, n, s);
}

// What the file holds, decoded by a decoder other than the program's.
rt::Signal referenceOf(const std::string& path, const rt::Signal& original, bool lossy) {
    if (!lossy) return original;
    rt::Signal decoded = rt::decodeWithFfmpeg(path, original.rate, original.channels);
    return decoded;
}

struct FormatCase {
    const char* name;
    Writer write;
    bool lossy;
    int output;
    int volume; // fader position
};

const FormatCase kCases[] = {
    {"wav", wav, false, StereoFront, 50},
    {"mp2", mp2, true, SurroundRear, 0},
    {"mp3", mp3, true, SurroundCentre, 50},
    {"ogg", ogg, true, SurroundFront, 25},
};

// Every channel of both sinks other than those in `heard` stayed silent.
void expectOthersSilent(const std::vector<float>& stereo, const std::vector<float>& surround,
                        const Route& heard) {
    for (const auto* sink : {&kStereo, &kSurround}) {
        const auto& samples = sink == &kStereo ? stereo : surround;
        for (int ch = 0; ch < sink->channels(); ++ch) {
            if (sink == heard.sink && (ch == heard.leftChannel || ch == heard.leftChannel + 1))
                continue;
            EXPECT_LT(rms(channelOf(samples, sink->channels(), ch)), 1e-4)
                << sink->name << " channel " << ch << " should be silent";
        }
    }
}

class Playback : public EndToEnd {};

TEST_F(Playback, HotkeyPlaysTheFileOnItsOutputFromItsFirstFrameAtTheFadersLevel) {
    // A sweep repeats nowhere, so a match places the recording on the file exactly, and
    // its quick start shows whether the first frames were heard.
    const rt::Signal sweep = rt::makeSweep(kRate, 2, 3 * kRate, 440.0, 0.5);
    SessionSetup setup;
    std::vector<rt::Signal> references;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const FormatCase& c = kCases[i];
        const std::string path = c.write(files(), std::string("sweep.") + c.name, sweep);
        references.push_back(referenceOf(path, sweep, c.lossy));
        ASSERT_GT(references.back().frames(), kRate) << "no reference for " << c.name;
        setup.players.push_back({.file = path,
                                 .caption = c.name,
                                 .hotkeyCode = functionKeyCode(int(i) + 1),
                                 .hotkeyCaption = functionKeyName(int(i) + 1),
                                 .volume = c.volume,
                                 .output = c.output});
    }
    Program program(setup);
    start(program);

    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const FormatCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        const Route route = routeOf(c.output);
        const rt::Signal& reference = references[i];
        const double expectedGain = (100 - c.volume) / 100.0;

        Recorder stereo(kStereo), surround(kSurround);
        ASSERT_TRUE(stereo.waitRunning() && surround.waitRunning());
        Recorder& target = route.sink == &kStereo ? stereo : surround;
        ASSERT_TRUE(program.press({functionKeyName(int(i) + 1)}));
        const std::size_t onset = waitForSound(target, route.leftChannel, 0, 10s);
        ASSERT_NE(onset, std::size_t(-1)) << "nothing heard on the player's output";
        ASSERT_TRUE(target.waitFrames(onset + kRate / 2, 10s));

        const auto samples = target.samplesFrom(0);
        const auto left = channelOf(samples, target.channels(), route.leftChannel);
        const auto right = channelOf(samples, target.channels(), route.leftChannel + 1);
        // Place the file by a stretch past the start, where the level has settled.
        const std::size_t fileOnset = firstAbove(channelOf(reference.samples, 2, 0), 0.005f);
        ASSERT_LT(fileOnset, std::size_t(kRate / 10));
        ASSERT_GE(onset, fileOnset);
        const std::size_t guess = onset - fileOnset;
        const Fit steady = place(left, right, reference, fileOnset + kRate / 20, kRate / 50,
                                 guess > 200 ? guess - 200 : 0, guess + 200);
        EXPECT_LT(steady.residual, 0.03) << "the recording is not the file";
        EXPECT_NEAR(steady.gain, expectedGain, 0.02) << "not at the fader's level";
        // The first sounding frames of the file are the first heard: the start matches
        // too, at a level of its own (the fader's level is applied just after the start,
        // so the first buffer may ramp to it).
        EXPECT_LT(rampedResidualAt(left, right, reference, fileOnset, kRate / 100, steady.offset),
                  0.05)
            << "the file's beginning was not heard";
        EXPECT_LT(rms(left, 0, steady.offset), 1e-4) << "something played before the file";

        ASSERT_TRUE(program.press({"shift+" + functionKeyName(int(i) + 1)}));
        const std::size_t from = target.frames();
        const std::size_t quiet = waitForQuiet(target, route.leftChannel, from, 10s);
        ASSERT_NE(quiet, std::size_t(-1)) << "Shift with the hotkey did not stop the player";
        ASSERT_TRUE(target.waitFrames(quiet + kRate / 4, 10s));
        const auto after =
            channelOf(target.samplesFrom(quiet), target.channels(), route.leftChannel);
        EXPECT_LT(rms(after), 1e-4) << "sound came back after the stop";

        expectOthersSilent(stereo.stop(), surround.stop(), route);
    }

    // Shift+Esc stops every player.
    Recorder stereo(kStereo), surround(kSurround);
    ASSERT_TRUE(stereo.waitRunning() && surround.waitRunning());
    ASSERT_TRUE(program.press({"F1", "F2"}));
    ASSERT_NE(waitForSound(stereo, 0, 0, 10s), std::size_t(-1));
    ASSERT_NE(waitForSound(surround, 2, 0, 10s), std::size_t(-1));
    ASSERT_TRUE(program.press({"shift+Escape"}));
    const std::size_t stereoFrom = stereo.frames(), surroundFrom = surround.frames();
    const std::size_t stereoQuiet = waitForQuiet(stereo, 0, stereoFrom, 10s);
    const std::size_t surroundQuiet = waitForQuiet(surround, 2, surroundFrom, 10s);
    ASSERT_NE(stereoQuiet, std::size_t(-1));
    ASSERT_NE(surroundQuiet, std::size_t(-1));
    ASSERT_TRUE(stereo.waitFrames(stereoQuiet + kRate / 4, 10s));
    ASSERT_TRUE(surround.waitFrames(surroundQuiet + kRate / 4, 10s));
    EXPECT_LT(rms(channelOf(stereo.samplesFrom(stereoQuiet), 2, 0)), 1e-4);
    EXPECT_LT(rms(channelOf(surround.samplesFrom(surroundQuiet), 6, 2)), 1e-4);

    EXPECT_EQ(program.close(), 0) << program.log();
}

TEST_F(Playback, SoloModeFadesTheEarlierPlayerOutOverItsFadeTime) {
    const rt::Signal tone = rt::makeTone(kRate, 1, 2 * kRate, 440.0, 0.5);
    const std::string path = rt::writeWav(files(), "tone.wav", tone);
    SessionSetup setup;
    setup.soloMode = 2; // looped players fade too
    setup.players = {
        {.file = path,
         .caption = "first",
         .hotkeyCode = functionKeyCode(1),
         .hotkeyCaption = "F1",
         .looped = true,
         .output = StereoFront,
         .crossfadeMs = 1000},
        {.file = path,
         .caption = "second",
         .hotkeyCode = functionKeyCode(2),
         .hotkeyCaption = "F2",
         .looped = true,
         .output = SurroundFront,
         .crossfadeMs = 1000},
    };
    Program program(setup);
    start(program);

    Recorder stereo(kStereo), surround(kSurround);
    ASSERT_TRUE(stereo.waitRunning() && surround.waitRunning());
    ASSERT_TRUE(program.press({"F1"}));
    const std::size_t first = waitForSound(stereo, 0, 0, 10s);
    ASSERT_NE(first, std::size_t(-1));
    ASSERT_TRUE(stereo.waitFrames(first + kRate / 2, 10s));
    const std::size_t pressed = stereo.frames();
    ASSERT_TRUE(program.press({"F2"}));
    ASSERT_NE(waitForSound(surround, 0, 0, 10s), std::size_t(-1)) << "the second did not start";
    const std::size_t quiet = waitForQuiet(stereo, 0, pressed, 20s, 10);
    ASSERT_NE(quiet, std::size_t(-1)) << "the first player never fell silent";
    ASSERT_TRUE(stereo.waitFrames(quiet + kRate / 2, 10s));
    ASSERT_TRUE(surround.waitFrames(surround.frames() + kRate / 2, 10s));

    const auto levels = windowLevels(channelOf(stereo.samplesFrom(0), 2, 0), kWindow);
    const double full = 0.5 / std::sqrt(2.0);
    const std::size_t pressedWindow = pressed / kWindow;
    const std::size_t quietWindow = quiet / kWindow;
    ASSERT_NEAR(levels.at(pressedWindow - 2), full, 0.02 * full);
    // The fade runs from the first window below full level to the first silent one.
    std::size_t fadeStart = pressedWindow;
    while (fadeStart < quietWindow && levels[fadeStart] > 0.97 * full) ++fadeStart;
    const double fadeSeconds = double(quietWindow - fadeStart) * kWindow / kRate;
    EXPECT_GT(fadeSeconds, 0.6) << "faded out faster than its fade time; " << machineLoad();
    EXPECT_LT(fadeSeconds, 10.0);
    // Gradual: the level passes through the middle, and never rises again (above the
    // windows just before: a moment of a starved machine may dip it and let it back).
    bool passedThreeQuarters = false, passedHalf = false, passedQuarter = false;
    for (std::size_t w = fadeStart; w < quietWindow; ++w) {
        const double level = levels[w] / full;
        passedThreeQuarters = passedThreeQuarters || (level > 0.6 && level < 0.9);
        passedHalf = passedHalf || (level > 0.35 && level < 0.65);
        passedQuarter = passedQuarter || (level > 0.1 && level < 0.4);
        if (w > fadeStart) {
            const double before =
                *std::max_element(levels.begin() + std::ptrdiff_t(std::max(fadeStart, w - 3)),
                                  levels.begin() + std::ptrdiff_t(w));
            EXPECT_LE(levels[w], before + 0.03 * full) << "window " << w;
        }
    }
    EXPECT_TRUE(passedThreeQuarters && passedHalf && passedQuarter)
        << "no gradual fade; " << machineLoad();
    // (The first whole window after the quiet one: the windows here start elsewhere.)
    for (std::size_t w = quietWindow + 1; w < levels.size(); ++w)
        EXPECT_LT(levels[w], 1e-4) << "the faded player sounds again, window " << w;

    // The player started last plays on at its full level.
    const auto second = channelOf(surround.samplesFrom(surround.frames() - kRate / 4), 6, 0);
    EXPECT_NEAR(rms(second), full, 0.02 * full);
    EXPECT_EQ(program.close(), 0) << program.log();
}

struct LoopCase {
    const char* name;
    Writer write;
    bool lossy;
};

TEST_F(Playback, LoopedPlayerWrapsWithoutAGap) {
    // Half a second of sweep: every wrap is a jump in the waveform that only a
    // sample-exact loop reproduces.
    const rt::Signal sweep = rt::makeSweep(kRate, 2, kRate / 2, 300.0, 0.5);
    const LoopCase cases[] = {{"wav", wav, false}, {"ogg", ogg, true}, {"mp3", mp3, true}};
    SessionSetup setup;
    std::vector<rt::Signal> references;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path =
            cases[i].write(files(), std::string("loop.") + cases[i].name, sweep);
        rt::Signal reference = referenceOf(path, sweep, cases[i].lossy);
        // One turn of the loop is the file's own length.
        ASSERT_GE(reference.frames(), sweep.frames()) << cases[i].name;
        reference.samples.resize(sweep.samples.size());
        references.push_back(reference);
        setup.players.push_back({.file = path,
                                 .caption = cases[i].name,
                                 .hotkeyCode = functionKeyCode(int(i) + 1),
                                 .hotkeyCaption = functionKeyName(int(i) + 1),
                                 .looped = true,
                                 .output = StereoFront});
    }
    Program program(setup);
    start(program);

    const std::size_t turn = std::size_t(sweep.frames());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Recorder stereo(kStereo);
        ASSERT_TRUE(stereo.waitRunning());
        ASSERT_TRUE(program.press({functionKeyName(int(i) + 1)}));
        const std::size_t onset = waitForSound(stereo, 0, 0, 10s);
        ASSERT_NE(onset, std::size_t(-1));
        ASSERT_TRUE(stereo.waitFrames(onset + 6 * turn, 20s));
        ASSERT_TRUE(program.press({"shift+" + functionKeyName(int(i) + 1)}));
        const auto samples = stereo.stop();
        const auto left = channelOf(samples, 2, 0), right = channelOf(samples, 2, 1);

        const rt::Signal& reference = references[i];
        const std::size_t fileOnset = firstAbove(channelOf(reference.samples, 2, 0), 0.005f);
        ASSERT_GE(onset, fileOnset);
        const std::size_t guess = onset - fileOnset;
        // Short stretches: the less of the recording a check needs, the less likely a
        // moment of a starved machine falls into it.
        const Fit placed = place(left, right, reference, kRate / 20, kRate / 50,
                                 guess > 200 ? guess - 200 : 0, guess + 200);
        ASSERT_LT(placed.residual, 0.03);
        // At each of four wraps the file's end runs straight into its beginning. Each end
        // is found afresh, a little around where it should be: a busy machine may starve
        // the sound server for a moment anywhere, which delays all that follows, while a
        // fault of the loop shows at every wrap.
        const std::size_t edge = kRate / 100;
        std::size_t turnStart = placed.offset;
        for (std::size_t k = 1; k <= 4; ++k) {
            const Fit end = place(left, right, reference, turn - edge, edge, turnStart - 16,
                                  turnStart + kRate / 5);
            ASSERT_LT(end.residual, 0.03)
                << "the end of turn " << k << " is not the file's; " << machineLoad();
            const Fit next = fitAt(left, right, reference, 0, edge, end.offset + turn, 1.0);
            EXPECT_LT(next.residual, 0.03) << "wrap " << k << " is not seamless; " << machineLoad();
            turnStart = end.offset + turn;
        }
        // Let the stop take effect before the next player starts.
        Recorder after(kStereo);
        ASSERT_TRUE(after.waitRunning());
        ASSERT_NE(waitForQuiet(after, 0, 0, 10s), std::size_t(-1));
    }
    EXPECT_EQ(program.close(), 0) << program.log();
}

} // namespace
} // namespace rondelia::e2e
