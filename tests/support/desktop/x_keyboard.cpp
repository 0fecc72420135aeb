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
    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

namespace {

// A window that has gone meanwhile is no error for us.
int ignoreErrors(Display*, XErrorEvent*) {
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
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Any number of clients may select key presses on a window; each gets its own copy.
    XSelectInput(display, window, KeyPressMask);
    m_x->watched = window;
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
    for (const std::string& modifier : held) XTestFakeKeyEvent(display, code(modifier), True, 0);
    XTestFakeKeyEvent(display, code(key), True, 0);
    XTestFakeKeyEvent(display, code(key), False, 0);
    for (auto m = held.rbegin(); m != held.rend(); ++m)
        XTestFakeKeyEvent(display, code(*m), False, 0);
    XFlush(display);
    return at;
}

std::optional<MonotonicClock::time_point>
XKeyboard::nextKeyPress(std::chrono::milliseconds timeout) {
    Display* display = m_x->display;
    if (display == nullptr) return std::nullopt;
    const auto deadline = MonotonicClock::now() + timeout;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && event.xkey.window == m_x->watched)
                return MonotonicClock::now();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, int(left.count()));
    }
}

} // namespace rondelia::desktop
