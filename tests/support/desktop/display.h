#pragma once
// A virtual X display (Xvfb) of the test's or benchmark's own, and what an operator does
// on it: find a program's window, press keys, click, close the window as a window manager
// would, and take a picture of it. Tools run by argv with bounded waits.

#include "process.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace rondelia::desktop {

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class VirtualDisplay {
public:
    // Starts Xvfb on a free display number (local connections only) and waits, bounded,
    // until it takes connections; then points this process's DISPLAY at it and turns
    // NumLock on (xdotool would otherwise toggle it by itself for keypad keys).
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The tools these tests drive that are not on PATH, by name; empty when all are.
    static std::string missingTools();

    bool running() const { return !m_name.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& name() const { return m_name; } // ":N"

private:
    std::unique_ptr<Process> m_server;
    std::string m_name;
    std::string m_error;
    std::string m_logPath;
};

// The visible top-level windows of process `pid`, waiting (bounded) until there is one.
std::vector<unsigned long> findWindows(int pid, std::chrono::milliseconds timeout);
std::string windowName(unsigned long window);
bool windowGeometry(unsigned long window, WindowGeometry& geometry);
// Gives the window the keyboard focus (no window manager: the X server's own focus).
bool focusWindow(unsigned long window);
// Presses keys as the keyboard would (XTEST), for instance "F1", "shift+F1", "Return".
bool pressKeys(const std::vector<std::string>& keys);
// Types text into the window that has the focus.
bool typeText(const std::string& text);
// Moves the pointer to (x, y) inside the window and clicks `button` (1 left, 3 right).
bool clickAt(unsigned long window, int x, int y, int button = 1);
// Sends WM_DELETE_WINDOW to the window, as a window manager's close box does.
bool closeWindow(unsigned long window);
// Writes a PNG of the screen area of the window.
bool screenshot(unsigned long window, const std::string& pngPath, std::string& error);
// The grey levels (0 black to 255 white) of a rectangle of the window, row by row.
bool grabGrey(unsigned long window, const WindowGeometry& area, std::vector<unsigned char>& grey);

} // namespace rondelia::desktop
