#pragma once
// Keys pressed on a virtual display from inside this process, through XTest, for
// measurements: each press is dated just before it goes to the X server, and the moment a
// window receives it is seen by this client too (xdotool, a process of its own per call,
// would add its start-up to every figure).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::desktop {

using MonotonicClock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the sound server's

// A client of the display that gives a window the keyboard focus, presses keys
// through XTest and watches the key presses that a window receives.
class XKeyboard {
public:
    explicit XKeyboard(const std::string& display);
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    // Connected, and the server has the XTest extension.
    bool ready() const;
    const std::string& error() const { return m_error; }

    // Gives `window` the keyboard focus (there is no window manager to do it), with the
    // pointer over it, and asks to see the key presses it receives.
    void focusAndWatch(unsigned long window);

    // Presses and releases the key with X key symbol name `key` ("F1", "a"), with the
    // modifier keys `held` ("Shift_L") down around it. Returns the time taken just before
    // the first event went to the server.
    MonotonicClock::time_point tap(const std::string& key, const std::vector<std::string>& held);
    // When the watched window's next key press reached this client, waited for up to
    // `timeout`; earlier events are discarded. With `key` (an X key symbol name), only a
    // press of that key counts (the modifier keys held around it reach the window too).
    std::optional<MonotonicClock::time_point> nextKeyPress(std::chrono::milliseconds timeout,
                                                           const std::string& key = {});

    // A plain window of this client's own, mapped: another program's window, for a key
    // pressed while it has the focus. 0 when it could not be made.
    unsigned long openWindow();
    // Grabs the key with X key symbol name `key` on the root window with exactly the
    // modifier mask `modifiers` (X's ShiftMask, ControlMask, LockMask, Mod1Mask...), as a
    // program with a global shortcut does; false when another client holds it (BadAccess).
    bool grabKey(const std::string& key, unsigned modifiers);
    void ungrabKey(const std::string& key, unsigned modifiers);

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::string m_error;
};

} // namespace rondelia::desktop
