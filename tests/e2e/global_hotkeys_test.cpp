// The players' hotkeys while another program has the focus (control.ini [hotkeys]
// global=1): a key pressed in a window of another X client starts or stops the player
// (heard on the sink) and never reaches that window; the same key pressed in our own
// window acts there, by the window's own way only; a key another client grabbed first is
// reported.

#include "e2e_fixture.h"
#include "x_keyboard.h"

#include <cstdlib>
#include <fstream>

namespace rondelia::e2e {
namespace {

namespace rt = rondelia::testing;

constexpr int kRate = 48000;
constexpr int kNumpad5 = 101;

// Lines the program writes for each key that came through the desktop-wide grab.
std::size_t globalKeyLines(const Program& program) {
    const std::string log = program.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("global key"); at != std::string::npos;
         at = log.find("global key", at + 1))
        ++count;
    return count;
}

void writeControlIni(const Program& program, const std::string& text) {
    std::ofstream out(program.folder() / "control.ini", std::ios::binary | std::ios::trunc);
    out << text;
}

class GlobalHotkeys : public EndToEnd {
protected:
    // A looped tone on F1 and one on the keypad's 5, both on the stereo sink; F2 on a third
    // player, for a key that another program holds.
    SessionSetup session() {
        const rt::Signal tone = rt::makeTone(kRate, 2, kRate, 440.0, 0.4);
        const std::string path = rt::writeWav(files(), "tone.wav", tone);
        SessionSetup setup;
        setup.players.push_back({.file = path,
                                 .caption = "F1",
                                 .hotkeyCode = functionKeyCode(1),
                                 .hotkeyCaption = "F1",
                                 .looped = true});
        setup.players.push_back({.file = path,
                                 .caption = "n5",
                                 .hotkeyCode = kNumpad5,
                                 .hotkeyCaption = "n5",
                                 .looped = true});
        setup.players.push_back({.file = path,
                                 .caption = "F2",
                                 .hotkeyCode = functionKeyCode(2),
                                 .hotkeyCaption = "F2",
                                 .looped = true});
        return setup;
    }

    // Taps `key` and waits until the stereo sink sounds (`heard`) or falls quiet.
    static void tapAndHear(XKeyboard& keyboard, const std::string& key,
                           const std::vector<std::string>& held, bool heard) {
        Recorder stereo(kStereo);
        ASSERT_TRUE(stereo.waitRunning());
        keyboard.tap(key, held);
        if (heard)
            EXPECT_NE(waitForSound(stereo, 0, 0, 10s), std::size_t(-1))
                << "the key did not start the player; " << machineLoad();
        else
            EXPECT_NE(waitForQuiet(stereo, 0, 0, 10s), std::size_t(-1))
                << "the key did not stop the player";
    }
};

TEST_F(GlobalHotkeys, KeysActFromAnotherProgramAndOnceInOurWindow) {
    const char* display = std::getenv("DISPLAY");
    XKeyboard keyboard(display != nullptr ? display : "");
    ASSERT_TRUE(keyboard.ready()) << keyboard.error();
    // Another program has F2 as its own global shortcut before ours starts.
    ASSERT_TRUE(keyboard.grabKey("F2", 0));

    Program program(session());
    writeControlIni(program, "[hotkeys]\r\nglobal=1\r\n");
    start(program);

    ASSERT_TRUE(waitUntil(
        [&] { return program.log().find("held by another program") != std::string::npos; }, 10s))
        << "the key held elsewhere was not reported:\n"
        << program.log();
    const std::string log = program.log();
    const std::string line = log.substr(log.find("held by another program"));
    EXPECT_EQ(line.substr(0, line.find('\n')), "held by another program, not global here: F2")
        << "exactly the plain F2 is held elsewhere; its Shift and Ctrl forms are ours";

    const unsigned long other = keyboard.openWindow();
    ASSERT_NE(other, 0u);
    keyboard.focusAndWatch(other);

    const struct {
        const char* name;
        const char* key;
        std::vector<std::string> held;
        bool capsLock;
        bool starts;
    } presses[] = {
        {"F1 starts", "F1", {}, false, true},
        {"Shift+F1 stops", "F1", {"Shift_L"}, false, false},
        {"F1 with CapsLock on starts", "F1", {}, true, true},
        {"Ctrl+F1 with CapsLock on stops", "F1", {"Control_L"}, true, false},
        {"keypad 5 (NumLock on) starts", "KP_5", {}, false, true},
        {"Ctrl+keypad 5 stops", "KP_5", {"Control_L"}, false, false},
    };
    std::size_t lines = 0;
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        if (press.capsLock) keyboard.tap("Caps_Lock", {});
        tapAndHear(keyboard, press.key, press.held, press.starts);
        EXPECT_FALSE(keyboard.nextKeyPress(300ms, press.key))
            << "the other program's window received the key as well";
        if (press.capsLock) keyboard.tap("Caps_Lock", {});
        ++lines;
        EXPECT_EQ(globalKeyLines(program), lines) << "one key, one action:\n" << program.log();
    }

    // In our own window the key takes the window's way only: heard, and nothing comes
    // through the grab's way.
    keyboard.focusAndWatch(program.window());
    tapAndHear(keyboard, "F1", {}, true);
    tapAndHear(keyboard, "F1", {"Shift_L"}, false);
    EXPECT_EQ(globalKeyLines(program), lines) << "a key in our window came through the grab too";

    // With a dialog of ours open (player 1's setup, by a right press on its panel) the key
    // is the dialog's, as it is without the grab: no player starts.
    ASSERT_TRUE(clickAt(program.window(), 5 + 170, 5 + 40, 3));
    unsigned long dialog = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto others = windowsBesides(program, {program.window(), other});
            dialog = others.empty() ? 0 : others.front();
            return dialog != 0;
        },
        20s))
        << "no setup dialog";
    keyboard.focusAndWatch(dialog);
    {
        Recorder stereo(kStereo);
        ASSERT_TRUE(stereo.waitRunning());
        keyboard.tap("F1", {});
        // A start is heard within 150 ms even on a busy machine (keypress_bench's worst);
        // ten times that without a sound is no start.
        EXPECT_EQ(waitForSound(stereo, 0, 0, 1500ms), std::size_t(-1))
            << "a key pressed in our dialog started the player";
    }
    EXPECT_EQ(globalKeyLines(program), lines) << "a key in our dialog came through the grab";
    keyboard.tap("Escape", {});
    ASSERT_TRUE(waitUntil(
        [&] {
            return windowsBesides(program, {program.window(), other}).empty();
        },
        20s))
        << "the setup dialog did not close";

    ASSERT_EQ(program.close(), 0) << program.log();
    // Gone with the program: the keys are free for others again.
    EXPECT_TRUE(keyboard.grabKey("F1", 0));
}

} // namespace
} // namespace rondelia::e2e
