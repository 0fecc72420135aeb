/*
 * Starts and ends child processes by argv, brings up an Xvfb server, runs a copy of the program
 * from a private temporary folder on it, and drives the program's window with synthetic keys.
 * ChildProcess owns one pid and clears it on every path that reaps it. VirtualDisplay and
 * DesktopProgram each hold a ChildProcess, finish all their setup in the constructor and report
 * failure through error(). XKeyboard keeps its own X connection, and a caller uses it in order:
 * windowOf finds the window, focusAndWatch gives it focus, then each tap is paired with
 * nextKeyPress to time a key's arrival.
 */
#include "desktop.h"

#include "child_programs.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rondelia::bench {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const std::string& program) {
    return !testing::findProgram(program).empty();
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
                           const fs::path& workDir, int outFd, int passFd) {
    // The program is looked up before forking; when it is not found, m_pid stays -1 and every
    // later call treats the object as empty.
    const std::string program = testing::findProgram(argv.at(0));
    if (program.empty()) return;
    std::vector<char*> args = testing::execArray(argv);
    // An env entry without '=' gives that name an empty value.
    std::map<std::string, std::string> changes;
    for (const std::string& entry : env) {
        const auto equals = entry.find('=');
        changes[entry.substr(0, equals)] =
            equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    // Both arrays are built before fork, because the child may only make async-signal-safe calls
    // and must not allocate.
    std::vector<std::string> environment = testing::environmentWith(changes);
    std::vector<char*> envp = testing::execArray(environment);
    // O_CLOEXEC keeps this descriptor out of other children; the dup2 copies made in the child do
    // not carry the flag.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // prctl arms SIGKILL for when the parent thread ends, but if the parent already ended
        // before the call, the signal never comes. Comparing getppid with the pid saved before
        // fork catches that case.
        if (::getppid() != parent) ::_exit(127);
        // Exit code 127 marks any failure in the child before or at exec.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(outFd >= 0 ? outFd : devNull, 1);
        ::dup2(outFd >= 0 ? outFd : devNull, 2);
        // Descriptor 3 is the number VirtualDisplay gives Xvfb's -displayfd.
        if (passFd >= 0) ::dup2(passFd, 3); // dup2 leaves the copy open across exec
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    // The parent closes its own /dev/null; the child keeps its duplicates.
    if (devNull >= 0) ::close(devNull);
    // A failed fork (-1) leaves the object empty.
    m_pid = pid > 0 ? pid : -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) {
    // The source is left holding -1, so its destructor stops nothing.
    other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any process this object already held is stopped first, with the destructor's 2-second
        // grace, so it is not left running unowned.
        stop(2s);
        m_pid = other.m_pid;
        other.m_pid = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    // WNOHANG returns 0 while the child runs. The pid once reaped, or an error, clears m_pid.
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    // The process gets SIGTERM and is polled every 10 ms up to the grace period; if it is still
    // there, it gets SIGKILL and a wait without limit.
    const auto deadline = MonotonicClock::now() + grace;
    while (MonotonicClock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = MonotonicClock::now() + timeout;
    for (;;) {
        int status = 0;
        // Checked before the deadline, so a zero timeout still reports a child that has already
        // ended.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (MonotonicClock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

int runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout) {
    // A child that could not start also gives -1, since waitFor returns nothing for a pid of -1.
    ChildProcess child(argv, env);
    return child.waitFor(timeout).value_or(-1); // still running: killed as it goes
}

// ---------------------------------------------------------------- Xvfb

VirtualDisplay::VirtualDisplay() {
    // Xvfb writes its display number into the write end, which the child receives as descriptor 3.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // -displayfd: the server takes the first free display and writes its number once it
    // accepts connections. -noreset: our clients come and go.
    m_server = ChildProcess(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"},
        {}, {}, -1, pipeFds[1]);
    ::close(pipeFds[1]);
    // The parent has closed its write end, so when Xvfb exits, read sees end of file and the loop
    // stops early instead of waiting out the deadline.
    std::string number;
    const auto deadline = MonotonicClock::now() + 10s;
    // The loop ends at a newline, at a failed start, or after 10 s; each poll waits only for the
    // time left.
    while (m_server.pid() > 0 && number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
        if (left.count() <= 0) break;
        pollfd ready{pipeFds[0], POLLIN, 0};
        // A poll that times out or is interrupted goes back to the deadline check.
        if (::poll(&ready, 1, int(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
        // 0 means the server closed the pipe, so nothing more will come.
        if (got <= 0) break;
        number.append(buffer, std::size_t(got));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        // A pid still set means Xvfb started but never wrote its number.
        m_error = m_server.pid() > 0 ? "Xvfb did not start within 10 s" : "cannot start Xvfb";
        m_server.stop(1s);
        return;
    }
    // The digits before the newline name the display: "7\n" becomes ":7".
    number.resize(number.find('\n'));
    const std::string name = std::string(":").append(number);
    // If numlockx fails or takes longer than 5 s, the server is stopped and m_name stays empty, so
    // running() is false.
    if (runBounded({"numlockx", "on"}, {"DISPLAY=" + name}, 5s) != 0) {
        m_error = "numlockx on " + name + " failed";
        m_server.stop(1s);
        return;
    }
    // m_name is set last, so running() is true only when every step succeeded.
    m_name = name;
}

// ---------------------------------------------------------------- the program

DesktopProgram::DesktopProgram(const fs::path& executable, const std::string& setupIni,
                               const std::vector<fs::path>& besideIt,
                               const VirtualDisplay& display) {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder's
    // path.
    std::string pattern = (fs::temp_directory_path() / "rondelia-desktop-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // From here on, the destructor removes the folder even if a later step fails.
    m_folder = pattern;
    // One level down, so that nothing beside the folder (a share/rondelia in the temporary
    // folder) can make the copy look installed.
    const fs::path home = m_folder / "portable";
    // One error_code runs through every step; each later step is skipped once it is set, and the
    // message reported is the first failure's.
    std::error_code failed;
    fs::create_directory(home, failed);
    const fs::path copy = home / executable.filename();
    if (!failed) fs::copy_file(executable, copy, failed);
    // The copy's mode is replaced with owner read, write and execute, so it runs whatever the
    // source's mode was.
    if (!failed) fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, failed);
    for (const fs::path& file : besideIt) {
        if (failed) break;
        fs::copy_file(file, home / file.filename(), failed);
    }
    if (failed) {
        m_error = "cannot prepare " + m_folder.string() + ": " + failed.message();
        return;
    }
    std::ofstream(home / "setup.ini", std::ios::binary) << setupIni;

    const fs::path logPath = m_folder / "output.log";
    // Created with mode 0600. If the open fails (-1), ChildProcess sends the program's output to
    // /dev/null.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The program is started by its full path, with the portable folder as its working directory.
    m_process = ChildProcess({copy.string()}, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"},
                             home, log);
    if (log >= 0) ::close(log);
    if (m_process.pid() <= 0) m_error = "cannot start " + copy.string();
}

DesktopProgram::~DesktopProgram() {
    // The program is stopped before its folder is removed; removal errors are ignored.
    m_process.stop(3s);
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

std::string DesktopProgram::output() const {
    // Reads the log as it stands; the program may still be appending.
    std::ifstream in(m_folder / "output.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- the keyboard

struct XKeyboard::Connection {
    Display* display = nullptr;
    // The window whose key presses nextKeyPress reports; set by focusAndWatch.
    Window watched = 0;
    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

namespace {

// A window that has gone between listing and asking is no error for us.
int ignoreErrors(Display*, XErrorEvent*) {
    // Installed process-wide by XKeyboard's constructor, so an X error is dropped rather than
    // handled by Xlib's default handler, which exits.
    return 0;
}

std::optional<pid_t> pidOfWindow(Display* display, Window window, Atom pidAtom) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit CARDINAL item. An absent property, or one of another shape, gives
    // nothing.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (data != nullptr && format == 32 && items == 1)
        pid = pid_t(*reinterpret_cast<unsigned long*>(data)); // 32-bit items come as long
    if (data != nullptr) XFree(data);
    return pid;
}

} // namespace

XKeyboard::XKeyboard(const std::string& display) : m_x(std::make_unique<Connection>()) {
    // Set before connecting, so errors during the whole session go to ignoreErrors.
    XSetErrorHandler(ignoreErrors);
    m_x->display = XOpenDisplay(display.c_str());
    if (m_x->display == nullptr) {
        m_error = "cannot connect to X display " + display;
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTest, the connection is closed at once, so ready() is false.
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

unsigned long XKeyboard::windowOf(pid_t pid, std::chrono::milliseconds timeout) {
    Display* display = m_x->display;
    if (display == nullptr) return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto deadline = MonotonicClock::now() + timeout;
    // The loop runs at least once, even with a zero timeout, and then polls every 20 ms. Only the
    // root's direct children are scanned, and only viewable ones.
    do {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display, children[i], &attributes) ||
                    attributes.map_state != IsViewable)
                    continue;
                if (pidOfWindow(display, children[i], pidAtom) == pid) found = children[i];
            }
            if (children != nullptr) XFree(children);
        }
        if (found != 0) return found;
        std::this_thread::sleep_for(20ms);
    } while (MonotonicClock::now() < deadline);
    return 0;
}

void XKeyboard::focusAndWatch(unsigned long window) {
    Display* display = m_x->display;
    if (display == nullptr) return;
    XWindowAttributes attributes;
    // The pointer is warped to the window's centre: (640, 512) for a 1280×1024 window.
    if (XGetWindowAttributes(display, window, &attributes))
        XWarpPointer(display, 0, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Any number of clients may select key presses on a window; each gets its own copy.
    XSelectInput(display, window, KeyPressMask);
    m_x->watched = window;
    // XSync waits until the server has applied the focus and the input selection, so key presses
    // sent after this returns are seen.
    XSync(display, False);
}

MonotonicClock::time_point XKeyboard::tap(const std::string& key,
                                          const std::vector<std::string>& held) {
    Display* display = m_x->display;
    if (display == nullptr) return MonotonicClock::now();
    const auto code = [display](const std::string& name) {
        // A name with no key symbol, or a symbol with no key, gives keycode 0.
        return XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    };
    // Key presses still queued from earlier taps would be taken for this one's.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    // The time is taken after draining and before the first fake event, so a latency measured from
    // it excludes the draining.
    const auto at = MonotonicClock::now();
    // Modifiers go down in the given order and come up in reverse, around the key. A delay of 0
    // sends each event at once.
    for (const std::string& modifier : held) XTestFakeKeyEvent(display, code(modifier), True, 0);
    XTestFakeKeyEvent(display, code(key), True, 0);
    XTestFakeKeyEvent(display, code(key), False, 0);
    for (auto m = held.rbegin(); m != held.rend(); ++m)
        XTestFakeKeyEvent(display, code(*m), False, 0);
    // XFlush sends the queued requests without waiting for a reply.
    XFlush(display);
    return at;
}

std::optional<MonotonicClock::time_point>
XKeyboard::nextKeyPress(std::chrono::milliseconds timeout) {
    Display* display = m_x->display;
    if (display == nullptr) return std::nullopt;
    const auto deadline = MonotonicClock::now() + timeout;
    for (;;) {
        // Every queued event is read; all but a key press on the watched window are discarded. The
        // time is when this client reads the press, not when the server made it.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress && event.xkey.window == m_x->watched)
                return MonotonicClock::now();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
        if (left.count() <= 0) return std::nullopt;
        // The poll on the connection's socket sleeps until the server sends something or the time
        // is up; the next XPending then reads it in.
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, int(left.count()));
    }
}

} // namespace rondelia::bench
