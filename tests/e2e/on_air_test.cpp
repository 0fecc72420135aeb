// What the operator hears on air while working the program: a player stopped mid-sound
// ends without a click, and loading a long file into another player through its setup
// dialog leaves the player on air playing without a break.

#include "e2e_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace rondelia::e2e {
namespace {

namespace rt = rondelia::testing;

constexpr int kRate = 48000;
constexpr std::size_t kMs = kRate / 1000;

class OnAir : public EndToEnd {};

// A sine of a known frequency: a sin(wn) + b cos(wn) at sample n.
struct Sine {
    double w = 0, a = 0, b = 0;
    double at(std::size_t n) const {
        return a * std::sin(w * double(n)) + b * std::cos(w * double(n));
    }
    double amplitude() const { return std::hypot(a, b); }
};

// The sine of `hz` that fits x[from, from + count) best (least squares): the tone as it
// would have gone on at the level it had.
Sine fitSine(const std::vector<float>& x, std::size_t from, std::size_t count, double hz) {
    Sine sine{2 * std::numbers::pi * hz / kRate};
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t n = from; n < from + count; ++n) {
        const double s = std::sin(sine.w * double(n)), c = std::cos(sine.w * double(n));
        ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
    }
    const double det = ss * cc - sc * sc;
    sine.a = (xs * cc - xc * sc) / det;
    sine.b = (ss * xc - sc * xs) / det;
    return sine;
}

// The gain of x[from, from + count) against the sine: least squares.
double gainAgainst(const std::vector<float>& x, const Sine& sine, std::size_t from,
                   std::size_t count) {
    double cross = 0, power = 0;
    for (std::size_t n = from; n < from + count; ++n) {
        cross += double(x[n]) * sine.at(n);
        power += sine.at(n) * sine.at(n);
    }
    return power > 0 ? cross / power : 0.0;
}

// Stretches where the sink fell silent (or off the level) while a player sounded, in ms
// from `origin`, and whether the program saw a stream's buffer run dry meanwhile: silence
// with full buffers is the sound server playing none of the program's output, because it
// was not given the audio in time.
std::string describeGaps(const std::vector<Stretch>& gaps, std::size_t origin,
                         const std::string& dropouts) {
    if (gaps.empty()) return "none; " + machineLoad();
    std::string text = std::to_string(gaps.size()) + " stretch(es)";
    for (const Stretch& gap : gaps)
        text += " [" + std::to_string((double(gap.from) - double(origin)) / kMs) + " ms, " +
                std::to_string(gap.length / kMs) + " ms long]";
    text += dropouts.empty() ? "; the program logged no stream running dry, so the sink was "
                               "not given its output in time"
                             : "; the program logged:\n" + dropouts;
    return text + "; " + machineLoad();
}

TEST_F(OnAir, StopAfterSecondsOfSoundFadesInsteadOfCuttingFromFullLevel) {
    constexpr double kToneHz = 440.0, kToneLevel = 0.5; // half scale
    const rt::Signal tone = rt::makeTone(kRate, 1, 8 * kRate, kToneHz, kToneLevel);
    SessionSetup setup;
    setup.players = {{.file = rt::writeWav(files(), "tone.wav", tone),
                      .caption = "tone",
                      .hotkeyCode = functionKeyCode(1),
                      .hotkeyCaption = "F1",
                      .output = StereoFront}};
    Program program(setup);
    start(program);

    Recorder stereo(kStereo);
    ASSERT_TRUE(stereo.waitRunning());
    ASSERT_TRUE(program.press({"F1"}));
    const std::size_t onset = waitForSound(stereo, 0, 0, 10s);
    ASSERT_NE(onset, std::size_t(-1)) << "F1 was not heard";
    // Long past the start, so the stop fades what was refilled while playing.
    ASSERT_TRUE(stereo.waitFrames(onset + 5 * kRate / 2, 10s));
    const std::size_t pressed = stereo.frames();
    ASSERT_TRUE(program.press({"shift+F1"}));
    // A stop is silence that lasts: a busy machine can leave the sink without the
    // program's audio for a third of a second (340 ms measured with a load average of 8
    // on 2 processors), and the sound comes back after that.
    const std::size_t window = kRate / 50; // waitForQuiet's
    const std::size_t quiet = waitForQuiet(stereo, 0, pressed, 20s, 50);
    ASSERT_NE(quiet, std::size_t(-1)) << "Shift+F1 did not stop the player";
    ASSERT_EQ(program.close(), 0) << program.log();
    const std::string dropouts = reportDropouts(program);

    const auto left = channelOf(stereo.stop(), 2, 0);
    // The sound ends after its last sample above a trace of the tone.
    std::size_t end = quiet + window;
    while (end > pressed && std::fabs(left[end - 1]) <= 1e-3f) --end;
    ASSERT_GT(end, pressed + 20 * kMs) << "no sound left when Shift+F1 was pressed";
    const std::string gaps = describeGaps(
        quietStretches(left, 0.1 * kToneLevel, 10 * kMs, onset + 10 * kMs, end), end, dropouts);
    std::cout << "[ gaps     ] before the end of the sound: " << gaps << "\n";

    // The last millisecond is no longer at full level. A linear 2 ms fade leaves at most
    // half of it there, a cut at least 0.98 of it (48 frames span 158 degrees of the wave).
    // The bound of 0.6 allows for the end being found a few frames early, where the wave
    // passes through zero in the fade's last frames.
    float lastPeak = 0;
    for (std::size_t i = end - kMs; i < end; ++i) lastPeak = std::max(lastPeak, std::fabs(left[i]));
    EXPECT_LT(lastPeak, 0.6 * kToneLevel)
        << "the sound was cut off at full level (a click); the recording had " << gaps;

    // The envelope: the tone as it went on before the stop, against what was heard in
    // 0.5 ms windows over its last 5 ms.
    const Sine before = fitSine(left, end - 20 * kMs, 15 * kMs, kToneHz);
    // (It measured within 3e-5 of it: the file's 16-bit samples.)
    EXPECT_NEAR(before.amplitude(), kToneLevel, 1e-3 * kToneLevel)
        << "the tone was not at its level before the stop";
    const std::size_t step = kMs / 2, span = 10 * step;
    std::vector<double> gains;
    std::string shown;
    for (std::size_t at = end - span; at < end; at += step) {
        gains.push_back(gainAgainst(left, before, at, step));
        shown += " " + std::to_string(gains.back());
    }
    SCOPED_TRACE("gains of the last 5 ms in 0.5 ms windows:" + shown);
    // Full level until the fade begins (the windows before it measured within 1e-5 of
    // it), then down window by window to nearly nothing.
    const auto fadeStart =
        std::find_if(gains.begin(), gains.end(), [](double g) { return g < 0.99; });
    const double fadeMs = double(gains.end() - fadeStart) * 0.5;
    std::cout << "[ stop     ] peak of the last ms " << lastPeak << " of " << kToneLevel
              << "; fade " << fadeMs << " ms; gains of the last 5 ms:" << shown << "\n";
    RecordProperty("last_ms_peak", std::to_string(lastPeak));
    RecordProperty("fade_ms", std::to_string(fadeMs));
    // The engine fades over 2 ms; the measurement's 0.5 ms windows and an end found a few
    // frames early can move that by a window. A cut falls within one window.
    EXPECT_GE(fadeMs, 1.0) << "no fade: the level fell within " << fadeMs << " ms";
    EXPECT_LE(fadeMs, 4.0) << "the level fell long before the end";
    for (auto g = gains.begin(); g != fadeStart; ++g)
        EXPECT_LT(*g, 1.01) << "above the tone's level before the stop";
    for (auto g = fadeStart; g != gains.end() && g + 1 != gains.end(); ++g)
        EXPECT_LE(*(g + 1), *g + 0.05) << "the fade rose again";
    EXPECT_LT(gains.back(), 0.3) << "the fade did not reach silence";
}

// Joined copies of one LAME file: the Info frame at its start counts the bytes and frames
// of the first copy only (libmpg123 takes the file for a minute long), so the program has
// to count the whole file itself. 48 kHz stereo, as broadcast files are: counting this
// one by decoding takes 2.2 s here, over three times what a stream's buffer holds. (At
// 32 kbit/s LAME would resample to 22.05 kHz, and libmpg123 would estimate that file's
// length from its size instead of believing the count.)
std::string writeJoinedMp3(const rt::TempDir& dir, const std::string& name, int minutes) {
    const rt::Signal minute = rt::makeTone(kRate, 2, 60 * kRate, 330.0, 0.3);
    const std::string piece = rt::writeMp3(dir, "minute.mp3", minute, "-b 128");
    std::ifstream in(piece, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < minutes; ++i) out << bytes;
    return path;
}

// Player 2's panel in the main window: the players of 261 x 97 pixels touch in a row
// from (5, 5) below the menu bar (18 pixels on the screenshots). A spot on the panel's own
// surface, away from its labels and buttons (a press on a label is the label's): the
// panel's (170, 10..25) for a menu bar of 15 to 30 pixels.
constexpr int kPanelSpotX = 5 + 261 + 170;
constexpr int kPanelSpotY = 5 + 40;
// The setup dialog's buttons "Загрузить" and OK, at their centres (src/forms/setup.ui).
// A click, not a key: after "Загрузить" the focus is on that button, so Enter would
// open the file dialog again.
constexpr int kLoadX = 472 + 37, kLoadY = 56 + 12;
constexpr int kOkX = 392 + 37, kOkY = 184 + 12;

TEST_F(OnAir, LoadingALongMp3IntoAnotherPlayerLeavesThePlayerOnAirPlayingWithoutAGap) {
    // A constant level: every 10 ms window of the player on air holds exactly it, so any
    // moment it misses shows as a dip.
    constexpr float kLevel = 0.3f;
    const rt::Signal steady{kRate, 1, std::vector<float>(10 * kRate, kLevel)};
    const std::string longMp3 = writeJoinedMp3(files(), "forty minutes.mp3", 40);
    SessionSetup setup;
    setup.players = {{.file = rt::writeWav(files(), "steady.wav", steady),
                      .caption = "air",
                      .hotkeyCode = functionKeyCode(1),
                      .hotkeyCaption = "F1",
                      .looped = true,
                      .output = StereoFront},
                     // On the same output: the new stream joins the mix on air.
                     {.file = "",
                      .caption = "next",
                      .hotkeyCode = functionKeyCode(2),
                      .hotkeyCaption = "F2",
                      .output = StereoFront}};
    Program program(setup);
    start(program);

    Recorder stereo(kStereo);
    ASSERT_TRUE(stereo.waitRunning());
    ASSERT_TRUE(program.press({"F1"}));
    const std::size_t onset = waitForSound(stereo, 0, 0, 10s);
    ASSERT_NE(onset, std::size_t(-1)) << "F1 was not heard";
    ASSERT_TRUE(stereo.waitFrames(onset + kRate, 10s));

    // The operator right-clicks player 2, loads the file and confirms with OK.
    const std::size_t opened = stereo.frames();
    ASSERT_TRUE(clickAt(program.window(), kPanelSpotX, kPanelSpotY, 3));
    unsigned long dialog = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto others = windowsBesides(program, {program.window()});
            dialog = others.empty() ? 0 : others.front();
            return dialog != 0;
        },
        20s))
        << "no setup dialog";
    EXPECT_EQ(windowName(dialog), "Загрузка плейера №2");
    const std::size_t loading = stereo.frames();
    ASSERT_TRUE(clickAt(dialog, kLoadX, kLoadY));
    answerFileDialog(program, longMp3, {program.window(), dialog});
    const std::size_t chosen = stereo.frames();
    ASSERT_TRUE(clickAt(dialog, kOkX, kOkY));
    ASSERT_TRUE(waitUntil([&] { return windowsBesides(program, {program.window()}).empty(); }, 20s))
        << "the setup dialog did not close";
    const std::size_t confirmed = stereo.frames();
    ASSERT_TRUE(stereo.waitFrames(confirmed + 2 * kRate, 20s));
    ASSERT_TRUE(program.press({"shift+F1"}));
    ASSERT_EQ(program.close(), 0) << program.log();
    const std::string dropouts = reportDropouts(program);
    EXPECT_EQ(dropouts.find("dropout(s) so far"), std::string::npos)
        << "a stream's buffer ran dry: the player on air was not refilled in time";
    // The dialog took the file: closing stored it as player 2's.
    EXPECT_NE(program.readSetupIni().find("wavfile=" + longMp3), std::string::npos)
        << "player 2 did not get the file";

    // From shortly after the start (the fader's level ramps in over the first buffer)
    // until 2 s after OK, every 10 ms window is at the level: one short of 0.2 ms of sound
    // is 1% below it, while the windows of a steady player measured within 5e-5 of it
    // (the file's 16-bit samples).
    constexpr std::size_t kWindow = 10 * kMs;
    const auto left = channelOf(stereo.stop(), 2, 0);
    const std::size_t from = onset + 100 * kMs, to = confirmed + 2 * kRate;
    ASSERT_GE(left.size(), to);
    double worstEven = 0; // the largest deviation of the windows at the level
    std::vector<Stretch> uneven;
    for (std::size_t at = from; at + kWindow <= to; at += kWindow) {
        const double deviation = std::fabs(rms(left, at, kWindow) - kLevel) / kLevel;
        if (deviation <= 0.01) {
            worstEven = std::max(worstEven, deviation);
            continue;
        }
        if (uneven.empty() || uneven.back().from + uneven.back().length != at)
            uneven.push_back({at, 0});
        uneven.back().length += kWindow;
    }
    const auto msFromOk = [&](std::size_t frame) {
        return std::to_string((double(frame) - double(confirmed)) / kMs);
    };
    const std::string steps = "right-click at " + msFromOk(opened) + " ms, \"Загрузить\" at " +
                              msFromOk(loading) + " ms, file dialog answered at " +
                              msFromOk(chosen) + " ms, OK at 0 ms";
    const std::string gaps = describeGaps(uneven, confirmed, dropouts);
    std::cout << "[ gaps     ] " << steps << "; windows off the level, in ms from OK: " << gaps
              << "\n";
    std::cout << "[ level    ] the windows at the level were within " << worstEven << " of it\n";
    EXPECT_TRUE(uneven.empty()) << "the player on air broke off (10 ms windows off its level); "
                                << steps << "; windows off the level, in ms from OK: " << gaps;
}

} // namespace
} // namespace rondelia::e2e
