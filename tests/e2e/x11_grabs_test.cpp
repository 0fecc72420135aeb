// The desktop-wide key grabs on a virtual X display, seen from another client: exactly
// the assigned keys are held, in every lock state and in the Shift and Ctrl forms that
// stop a player (not with Alt); a new set of keys lets the old ones go; keys that another
// client holds are reported by name; a grabbed key pressed in another client's window
// arrives with its modifiers.

#include "display.h"
#include "global_hotkeys.h"
#include "key_codes.h"
#include "x11_hotkeys.h"
#include "x_keyboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace rondelia::desktop {
namespace {

using namespace std::chrono_literals;
using rondelia::control::GlobalHotkeys;
using rondelia::control::X11Hotkeys;
namespace vk = rondelia::platform::vk;

constexpr int kF1 = vk::F1, kF2 = vk::F1 + 1;
// X's modifier masks (X11/X.h would bring its None and Bool macros into the test).
constexpr unsigned ShiftMask = 1 << 0, LockMask = 1 << 1, ControlMask = 1 << 2, Mod1Mask = 1 << 3,
                   Mod2Mask = 1 << 4, Mod4Mask = 1 << 6;
constexpr int kNumpad5 = vk::Numpad0 + 5;

struct Press {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
};

class X11Grabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!VirtualDisplay::missingTools().empty()) return;
        display = std::make_unique<VirtualDisplay>();
        if (!display->running()) return;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "x11_grabs_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() {
        app.reset();
        display.reset();
    }

    void SetUp() override {
        if (!VirtualDisplay::missingTools().empty())
            GTEST_SKIP() << "needs Xvfb, xdotool and numlockx (scripts/deps.sh test)";
        ASSERT_TRUE(display && display->running()) << (display ? display->error() : "");
        ASSERT_TRUE(X11Hotkeys::available());
        other = std::make_unique<XKeyboard>(display->name());
        ASSERT_TRUE(other->ready()) << other->error();
    }

    // Whether our program holds `key` with exactly `modifiers`: another client's grab of
    // it is refused (the other's grab is let go at once when it was not).
    bool heldByUs(const std::string& key, unsigned modifiers) {
        if (!other->grabKey(key, modifiers)) return true;
        other->ungrabKey(key, modifiers);
        return false;
    }

    // Lets the toolkit read its X connection until a key came or `timeout` passed.
    static std::optional<Press> waitPress(std::vector<Press>& presses,
                                          std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        while (presses.empty() && clock.elapsed() < timeout.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (presses.empty()) return std::nullopt;
        const Press first = presses.front();
        presses.erase(presses.begin());
        return first;
    }

    static inline std::unique_ptr<VirtualDisplay> display;
    static inline std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<XKeyboard> other;
};

TEST_F(X11Grabs, HoldsExactlyTheAssignedKeysInEveryLockStateAndStopForm) {
    X11Hotkeys hotkeys(nullptr);
    EXPECT_TRUE(hotkeys.grab({kF1, 'A', kNumpad5, 0}).isEmpty());
    const struct {
        const char* key;
        unsigned modifiers;
        bool held;
    } probes[] = {
        {"F1", 0, true},
        {"F1", ShiftMask, true},
        {"F1", ControlMask, true},
        {"F1", ShiftMask | ControlMask, true},
        {"F1", LockMask, true},
        {"F1", Mod2Mask, true}, // NumLock
        {"F1", LockMask | Mod2Mask | ShiftMask, true},
        {"F1", Mod1Mask, false}, // Alt: the desktop's, never ours
        {"F1", Mod4Mask, false},
        {"F1", Mod1Mask | ShiftMask, false},
        {"a", 0, true},
        {"a", LockMask | ControlMask, true},
        {"a", Mod1Mask, false},
        // Keypad digits are digits only with NumLock on and Shift up.
        {"KP_5", Mod2Mask, true},
        {"KP_5", Mod2Mask | ControlMask | LockMask, true},
        {"KP_5", 0, false},
        {"KP_5", Mod2Mask | ShiftMask, false},
        {"F3", 0, false}, // nobody's hotkey
        {"b", 0, false},
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(std::string(probe.key) + " with modifiers " + std::to_string(probe.modifiers));
        EXPECT_EQ(heldByUs(probe.key, probe.modifiers), probe.held);
    }
}

TEST_F(X11Grabs, ANewSetOfKeysLetsTheOldGoAndSwitchingOffLetsAllGo) {
    X11Hotkeys hotkeys(nullptr);
    hotkeys.grab({kF1});
    ASSERT_TRUE(heldByUs("F1", 0));
    hotkeys.grab({kF2});
    EXPECT_FALSE(heldByUs("F1", 0)) << "a key no longer assigned is still held";
    EXPECT_FALSE(heldByUs("F1", ShiftMask | Mod2Mask));
    EXPECT_TRUE(heldByUs("F2", 0));
    hotkeys.release();
    EXPECT_FALSE(heldByUs("F2", 0));

    // The same through the switch, and when the owner goes.
    GlobalHotkeys global(QStringLiteral("xcb"), nullptr, nullptr);
    ASSERT_TRUE(global.possible());
    global.apply(true, {kF1, 0, kF2});
    EXPECT_EQ(global.state(), QStringLiteral("работает"));
    EXPECT_TRUE(heldByUs("F1", 0));
    EXPECT_TRUE(heldByUs("F2", ControlMask));
    global.apply(true, {kF2});
    EXPECT_FALSE(heldByUs("F1", 0));
    global.apply(false, {kF2});
    EXPECT_EQ(global.state(), QStringLiteral("выключено"));
    EXPECT_FALSE(heldByUs("F2", 0));
    global.apply(true, {kF2});
    {
        const auto gone = std::make_unique<GlobalHotkeys>(QStringLiteral("xcb"), nullptr, nullptr);
        gone->apply(true, {'Q'});
        EXPECT_TRUE(heldByUs("q", 0));
    }
    EXPECT_FALSE(heldByUs("q", 0)) << "a key outlived its owner";
}

TEST_F(X11Grabs, KeysAnotherClientHoldsAreReportedByNameAndTheRestTaken) {
    ASSERT_TRUE(other->grabKey("b", 0));
    ASSERT_TRUE(other->grabKey("c", ShiftMask | Mod2Mask));
    X11Hotkeys hotkeys(nullptr);
    EXPECT_EQ(hotkeys.grab({'B', 'C', 'D'}),
              (QStringList{QStringLiteral("B"), QStringLiteral("Shift+C")}));
    // What was free is ours all the same.
    other->ungrabKey("b", 0);
    EXPECT_TRUE(heldByUs("b", ShiftMask));
    EXPECT_TRUE(heldByUs("c", 0));
    EXPECT_TRUE(heldByUs("d", 0));

    GlobalHotkeys global(QStringLiteral("xcb"), nullptr, nullptr);
    global.apply(true, {'C'});
    EXPECT_EQ(global.heldElsewhere(), QStringList{QStringLiteral("Shift+C")});
    other->ungrabKey("c", ShiftMask | Mod2Mask);
}

TEST_F(X11Grabs, AKeyPressedInAnotherWindowArrivesWithItsShiftAndCtrl) {
    std::vector<Press> presses;
    X11Hotkeys hotkeys([&](int key, Qt::KeyboardModifiers modifiers) {
        presses.push_back({key, modifiers});
    });
    hotkeys.grab({kF1, kNumpad5});
    const unsigned long window = other->openWindow();
    ASSERT_NE(window, 0u);
    other->focusAndWatch(window);

    const struct {
        const char* key;
        std::vector<std::string> held;
        std::optional<Press> expected; // nothing: the key is not ours, the window gets it
    } taps[] = {
        {"F1", {}, Press{kF1, {}}},
        {"F1", {"Shift_L"}, Press{kF1, Qt::ShiftModifier}},
        {"F1", {"Control_L"}, Press{kF1, Qt::ControlModifier}},
        {"F1", {"Shift_L", "Control_L"}, Press{kF1, Qt::ShiftModifier | Qt::ControlModifier}},
        {"KP_5", {}, Press{kNumpad5, {}}},
        {"F1", {"Alt_L"}, std::nullopt},
        {"F2", {}, std::nullopt},
    };
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.key + std::string(tap.held.empty() ? "" : " with ") +
                     (tap.held.empty() ? "" : tap.held.front()));
        other->tap(tap.key, tap.held);
        const auto got = waitPress(presses, tap.expected ? 5s : 300ms);
        if (!tap.expected) {
            EXPECT_FALSE(got) << "a key that is not ours was taken";
            EXPECT_TRUE(other->nextKeyPress(5s, tap.key)) << "the focused window lost a key";
            continue;
        }
        ASSERT_TRUE(got) << "the grabbed key did not arrive";
        EXPECT_EQ(got->key, tap.expected->key);
        EXPECT_EQ(got->modifiers, tap.expected->modifiers);
        EXPECT_FALSE(other->nextKeyPress(200ms, tap.key))
            << "the focused window got the key as well";
    }
}

} // namespace
} // namespace rondelia::desktop
