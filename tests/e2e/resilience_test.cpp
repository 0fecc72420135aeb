// The program under strain: a sound device that goes away while it plays, and 256 players
// started by one key. It keeps playing what it can without a break, stays responsive and
// closes normally.

#include "e2e_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace rondelia::e2e {
namespace {

namespace fs = std::filesystem;
namespace rt = rondelia::testing;

constexpr int kRate = 48000;
constexpr std::size_t kWindow = kRate / 100; // 10 ms

class Resilience : public EndToEnd {};

TEST_F(Resilience, SinkRemovedWhilePlayingLeavesTheOtherSinkPlayingWithoutABreak) {
    // Like a desktop server, which moves the streams of a vanished sink elsewhere unless
    // they ask it not to: the removed output's players must not turn up on the other.
    ASSERT_EQ(rt::runProgram({"pactl", "load-module", "module-rescue-streams"}, 10s).exitCode, 0);
    const rt::Signal tone = rt::makeTone(kRate, 1, 2 * kRate, 440.0, 0.5);
    const std::string looped = rt::writeWav(files(), "tone.wav", tone);
    SessionSetup setup;
    setup.players = {
        {.file = looped,
         .caption = "stereo",
         .hotkeyCode = functionKeyCode(1),
         .hotkeyCaption = "F1",
         .looped = true,
         .output = StereoFront},
        {.file = looped,
         .caption = "surround",
         .hotkeyCode = functionKeyCode(2),
         .hotkeyCaption = "F2",
         .looped = true,
         .output = SurroundFront},
        {.file = looped,
         .caption = "centre",
         .hotkeyCode = functionKeyCode(3),
         .hotkeyCaption = "F3",
         .output = SurroundCentre},
    };
    Program program(setup);
    start(program);

    Recorder stereo(kStereo), surround(kSurround);
    ASSERT_TRUE(stereo.waitRunning() && surround.waitRunning());
    ASSERT_TRUE(program.press({"F1", "F2"}));
    ASSERT_NE(waitForSound(stereo, 0, 0, 10s), std::size_t(-1));
    const std::size_t onset = waitForSound(surround, 0, 0, 10s);
    ASSERT_NE(onset, std::size_t(-1));
    ASSERT_TRUE(surround.waitFrames(onset + kRate / 2, 10s));

    stereo.stop(); // its recording would be moved to the other sink's monitor
    const std::size_t removedAt = surround.frames();
    ASSERT_TRUE(server().unloadSink(kStereo.name));
    const auto sinks = rt::runProgram({"pactl", "list", "short", "sinks"}, 10s);
    ASSERT_EQ(sinks.exitCode, 0);
    ASSERT_EQ(sinks.output.find(kStereo.name), std::string::npos) << "the sink is still there";
    ASSERT_TRUE(surround.waitFrames(removedAt + kRate, 10s));
    ASSERT_TRUE(program.running()) << program.log();

    // The program still answers its keys: a further player starts on the other sink.
    ASSERT_TRUE(program.press({"F3"}));
    const std::size_t centre = waitForSound(surround, 4, removedAt, 10s);
    ASSERT_NE(centre, std::size_t(-1)) << "a hotkey after the removal was not heard";
    ASSERT_TRUE(surround.waitFrames(centre + kRate / 2, 10s));
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_NE(program.readSetupIni(), setup.iniText()) << "closing wrote no setup.ini";

    // The surround player played on at an even level through the removal (the unload
    // takes effect within moments of its request), and on after it, without stopping.
    // While the server tears the other sink down it may serve this one a few ms late: a
    // dip of one or two windows is the server's, a longer one would be ours.
    const auto samples = surround.stop();
    const double full = 0.5 / std::sqrt(2.0);
    const auto levels = windowLevels(channelOf(samples, 6, 0), kWindow);
    ASSERT_GT(levels.size(), centre / kWindow);
    const std::size_t removal = removedAt / kWindow;
    std::string uneven;
    for (std::size_t w = removal - 30; w < removal + 70; ++w)
        if (std::abs(levels[w] - full) > 0.05 * full)
            uneven += " " + std::to_string(w) + ":" + std::to_string(levels[w] / full);
    EXPECT_LE(std::count(uneven.begin(), uneven.end(), ':'), 2)
        << "windows off the level (window:level/full):" << uneven << " (sink removed in window "
        << removal << "); " << machineLoad();
    std::size_t quiet = 0;
    for (std::size_t w = onset / kWindow + 2; w < centre / kWindow; ++w) {
        quiet = levels[w] < 0.5 * full ? quiet + 1 : 0;
        ASSERT_LT(quiet, 10u) << "the surround player stopped at window " << w;
    }
    for (int ch : {2, 3}) EXPECT_LT(rms(channelOf(samples, 6, ch)), 1e-4) << "channel " << ch;
}

TEST_F(Resilience, TwoHundredFiftySixPlayersOnOneKeyPlayTogetherWithoutDropouts) {
    // A steady level in every player: the mix is 256 times one player's, whatever the
    // players' relative timing, so any player missing or dropping out shows as a dip.
    constexpr int kPlayers = 256;
    constexpr float kLevel = 0.3f;
    rt::Signal steady{kRate, 1, std::vector<float>(3 * kRate, kLevel)};
    const std::string path = rt::writeWav(files(), "steady.wav", steady);
    SessionSetup setup;
    for (int i = 0; i < kPlayers; ++i)
        setup.players.push_back({.file = path,
                                 .caption = "cart " + std::to_string(i + 1),
                                 .hotkeyCode = functionKeyCode(1),
                                 .hotkeyCaption = "F1",
                                 .looped = true,
                                 .volume = 99, // a gain of 0.01 each
                                 .output = StereoFront});
    Program program(setup);
    start(program);

    Recorder stereo(kStereo);
    ASSERT_TRUE(stereo.waitRunning());
    ASSERT_TRUE(program.press({"F1"}));
    const double expected = kPlayers * 0.01 * kLevel;
    // Every player has started once the sum reaches its full level.
    std::size_t full = std::size_t(-1);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto levels = windowLevels(channelOf(stereo.samplesFrom(0), 2, 0), kWindow);
            for (std::size_t w = 0; w < levels.size() && full == std::size_t(-1); ++w)
                if (levels[w] > 0.99 * expected) full = w * kWindow;
            return full != std::size_t(-1);
        },
        30s))
        << "not every player started";
    ASSERT_TRUE(stereo.waitFrames(full + 4 * kRate, 30s)); // past a few turns of the loop

    // The operator stops them all with Shift and the key; the window answers.
    ASSERT_TRUE(program.press({"shift+F1"}));
    const std::size_t quiet = waitForQuiet(stereo, 0, stereo.frames(), 30s);
    ASSERT_NE(quiet, std::size_t(-1)) << "Shift+F1 did not stop the players";
    ASSERT_EQ(program.close(60s), 0) << program.log();
    reportDropouts(program);

    const auto left = channelOf(stereo.stop(), 2, 0);
    const auto levels = windowLevels(left, kWindow);
    std::size_t dips = 0;
    for (std::size_t w = full / kWindow + 1; w < (full + 4 * kRate) / kWindow; ++w)
        if (std::fabs(levels.at(w) - expected) > 0.02 * expected) {
            ++dips;
            ADD_FAILURE() << "window " << w << " at " << levels[w] << " of " << expected
                          << "; silent for "
                          << longestRunBelow(left, float(0.1 * expected), w * kWindow,
                                             (w + 1) * kWindow)
                          << " samples";
            if (dips > 10) break;
        }
    EXPECT_EQ(dips, 0u) << "the mix dropped out; " << machineLoad();
}

} // namespace
} // namespace rondelia::e2e
