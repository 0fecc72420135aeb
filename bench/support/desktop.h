#pragma once
// The real program on a virtual X display, for measurements taken from outside it: an
// Xvfb server on a display it picks itself, the `rondelia` executable run from a folder
// of its own with its setup.ini, and an X connection that finds the program's window and
// presses keys through XTest. Every process is started by argv (no shell), ended by its
// pid, and every wait is bounded.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::bench {

using MonotonicClock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the sound server's

// Whether `program` is an executable on PATH.
bool onPath(const std::string& program);

// A child process, ended (SIGTERM, then SIGKILL) when the object goes, and killed by the
// kernel when the thread that started it ends.
class ChildProcess {
public:
    ChildProcess() = default;
    // Starts argv[0] (found on PATH unless it holds a '/') in `workDir` (this process's when
    // empty) with this process's environment changed by `env` ("NAME=value" entries),
    // standard output and error going to `outFd` (-1: /dev/null), and `passFd`, when given,
    // open in the child as descriptor 3.
    ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
                 const std::filesystem::path& workDir = {}, int outFd = -1, int passFd = -1);
    ~ChildProcess() { stop(std::chrono::seconds(2)); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // True while it runs; false once it has ended (it is reaped then).
    bool running();
    // Its exit code (-1 when a signal ended it) once it has ended, waited for up to
    // `timeout`; nothing while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void stop(std::chrono::milliseconds grace);

private:
    pid_t m_pid = -1;
};

// Runs a program to its end, killing it after `timeout`; its exit code, or -1.
int runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout);

// Xvfb without TCP on a free display that the server chooses (so parallel runs never
// collide), with NumLock on so that keypad keys arrive as digits.
class VirtualDisplay {
public:
    VirtualDisplay();
    bool running() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; } // ":<n>"
    const std::string& error() const { return m_error; }

private:
    ChildProcess m_server;
    std::string m_name;
    std::string m_error;
};

// A copy of the program in a temporary folder with `setupIni` and `besideIt` next to it
// (it finds its setup beside its executable), started on `display` with the Qt X11
// platform. The folder goes with the object.
class DesktopProgram {
public:
    DesktopProgram(const std::filesystem::path& executable, const std::string& setupIni,
                   const std::vector<std::filesystem::path>& besideIt,
                   const VirtualDisplay& display);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    bool running() { return m_process.running(); }
    pid_t pid() const { return m_process.pid(); }
    const std::string& error() const { return m_error; }
    // What the program wrote on its standard output and error so far.
    std::string output() const;

private:
    std::filesystem::path m_folder;
    ChildProcess m_process;
    std::string m_error;
};

// A client of the display that finds windows, gives them the keyboard focus, presses keys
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

    // The viewable top-level window of process `pid`, waited for up to `timeout`; 0 when
    // none appeared.
    unsigned long windowOf(pid_t pid, std::chrono::milliseconds timeout);
    // Gives `window` the keyboard focus (there is no window manager to do it), with the
    // pointer over it, and asks to see the key presses it receives.
    void focusAndWatch(unsigned long window);

    // Presses and releases the key with X key symbol name `key` ("F1", "a"), with the
    // modifier keys `held` ("Shift_L") down around it. Returns the time taken just before
    // the first event went to the server.
    MonotonicClock::time_point tap(const std::string& key, const std::vector<std::string>& held);
    // When the watched window's next key press reached this client, waited for up to
    // `timeout`; earlier events are discarded.
    std::optional<MonotonicClock::time_point> nextKeyPress(std::chrono::milliseconds timeout);

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::string m_error;
};

} // namespace rondelia::bench
