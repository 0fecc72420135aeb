/*
 * Holds one Xlib connection with XTest for timing key presses. focusAndWatch focuses a window,
 * selects its key presses and records it as watched. tap drains queued events, dates the moment
 * and sends fake presses and releases. nextKeyPress reads events until the watched window gets a
 * press. grabKey detects refusals through a process-wide error handler that counts BadAccess, and
 * openWindow makes a mapped window that can take the focus away.
 */
#include "x_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <thread>

namespace rondelia::desktop {
using namespace std::chrono_literals;

struct XKeyboard::Connection {
    Display* display = nullptr;
    Window watched = 0;
    // When the connection closes, the X server frees the windows and grabs this client made.
    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

namespace {

// A window that has gone meanwhile is no error for us; a refused grab is counted.
int refusedGrabs = 0;
int ignoreErrors(Display*, XErrorEvent* error) {
    // Returning 0 lets Xlib go on where its default handler would end the process.
    if (error->error_code == BadAccess) ++refusedGrabs;
    return 0;
}

} // namespace

XKeyboard::XKeyboard(const std::string& display) : m_x(std::make_unique<Connection>()) {
    XSetErrorHandler(ignoreErrors);
    m_x->display = XOpenDisplay(display.c_str());
    if (m_x->display == nullptr) {
        m_error = "cannot connect to X display " + display;
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_x->display, &event, &error, &major, &minor)) {
        m_error = "the X server has no XTest extension";
        // Without XTest the connection is closed, so ready() is false and every method returns
        // early.
        XCloseDisplay(m_x->display);
        m_x->display = nullptr;
    }
}

XKeyboard::~XKeyboard() = default;

bool XKeyboard::ready() const {
    return m_x->display != nullptr;
}

void XKeyboard::focusAndWatch(unsigned long window) {
    Display* display = m_x->display;
    if (display == nullptr) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes))
        XWarpPointer(display, 0, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    // If the window stops being viewable, the focus reverts to the pointer's root.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Any number of clients may select key presses on a window; each gets its own copy.
    XSelectInput(display, window, KeyPressMask);
    m_x->watched = window;
    // XSync makes the focus and the selection take effect at the server before the first tap.
    XSync(display, False);
}

MonotonicClock::time_point XKeyboard::tap(const std::string& key,
                                          const std::vector<std::string>& held) {
    Display* display = m_x->display;
    if (display == nullptr) return MonotonicClock::now();
    const auto code = [display](const std::string& name) {
        return XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    };
    // Key presses still queued from earlier taps would be taken for this one's.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    const auto at = MonotonicClock::now();
    // Modifiers go down in order and come up in reverse, around the key's press and release.
    for (const std::string& modifier : held) XTestFakeKeyEvent(display, code(modifier), True, 0);
    XTestFakeKeyEvent(display, code(key), True, 0);
    XTestFakeKeyEvent(display, code(key), False, 0);
    for (auto m = held.rbegin(); m != held.rend(); ++m)
        XTestFakeKeyEvent(display, code(*m), False, 0);
    // XFlush sends without waiting for a reply, so the returned time comes before the server
    // handles the events.
    XFlush(display);
    return at;
}

std::optional<MonotonicClock::time_point> XKeyboard::nextKeyPress(std::chrono::milliseconds timeout,
                                                                  const std::string& key) {
    Display* display = m_x->display;
    if (display == nullptr) return std::nullopt;
    // A keycode of 0 stands for any key.
    const unsigned keycode =
        key.empty() ? 0 : XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
    const auto deadline = MonotonicClock::now() + timeout;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Events for other windows, or other keys, are read and dropped.
            if (event.type == KeyPress && event.xkey.window == m_x->watched &&
                (keycode == 0 || event.xkey.keycode == keycode))
                return MonotonicClock::now();
        }
        // After the queue is drained, poll on the connection's descriptor waits for new X data or
        // the deadline, and the loop drains again.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, int(left.count()));
    }
}

unsigned long XKeyboard::openWindow() {
    Display* display = m_x->display;
    if (display == nullptr) return 0;
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 700, 600, 320, 200, 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "another program");
    // StructureNotifyMask is needed to receive the MapNotify that the loop waits for.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Focus can only go to a viewable window: wait until it is mapped.
    const auto deadline = MonotonicClock::now() + 10s;
    for (;;) {
        XEvent event;
        // Checked every 5 ms for up to 10 s; 0 is returned when the window is not mapped in time.
        if (XCheckTypedWindowEvent(display, window, MapNotify, &event)) break;
        if (MonotonicClock::now() > deadline) return 0;
        std::this_thread::sleep_for(5ms);
    }
    return window;
}

bool XKeyboard::grabKey(const std::string& key, unsigned modifiers) {
    Display* display = m_x->display;
    if (display == nullptr) return false;
    // The first XSync delivers errors of earlier requests before the count is read, and the second
    // makes this grab's error arrive before the comparison.
    XSync(display, False);
    const int before = refusedGrabs;
    XGrabKey(display, XKeysymToKeycode(display, XStringToKeysym(key.c_str())), modifiers,
             DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    // True only when no BadAccess came in between.
    return refusedGrabs == before;
}

void XKeyboard::ungrabKey(const std::string& key, unsigned modifiers) {
    Display* display = m_x->display;
    if (display == nullptr) return;
    XUngrabKey(display, XKeysymToKeycode(display, XStringToKeysym(key.c_str())), modifiers,
               DefaultRootWindow(display));
    // XSync makes the ungrab take effect at the server before returning.
    XSync(display, False);
}

} // namespace rondelia::desktop
