/*
 * Runs a private X server for desktop tests and drives windows on it with command-line tools:
 * xdotool finds windows, reads their geometry, focuses them, clicks and types, and ffmpeg captures
 * their pixels. Constructing VirtualDisplay sets DISPLAY for this process, so every helper below,
 * and every program they start, talks to that server; it therefore has to come before them.
 * missingTools lets a caller check the needed programs first. Each helper starts one program
 * through runProgram and judges success mostly by its exit code.
 */
#include "display.h"

#include "pulse_server.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#ifndef RONDELIA_DESKTOP_CLOSE_TOOL
#error "RONDELIA_DESKTOP_CLOSE_TOOL names the helper that sends WM_DELETE_WINDOW"
#endif

namespace rondelia::desktop {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::runProgram;

namespace {

// Success means exit status 0; a run that times out or fails to start does not count.
bool run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s) {
    return runProgram(argv, timeout).exitCode == 0;
}

// Gives the whole file as one string; used to put the Xvfb log into an error message.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Gives a comma-separated list of the tools not found, for example "ffmpeg, pactl", or an empty
// string when all are present.
std::string VirtualDisplay::missingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "xdotool", "numlockx", "ffmpeg", "parec", "pactl"})
        if (findProgram(tool).empty()) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

VirtualDisplay::VirtualDisplay() {
    // Xvfb picks a free display number itself and writes it to the descriptor once it
    // takes connections.
    int ready[2];
    // O_CLOEXEC keeps both ends from leaking into other children; the write end goes to Xvfb only
    // through inheritedFd, which "-displayfd 3" expects as descriptor 3.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    // mkstemp makes a unique file; it is closed at once because only its name is needed, as the
    // target for Xvfb's output.
    char logName[] = "/tmp/rondelia-xvfb-XXXXXX";
    const int logFd = ::mkstemp(logName);
    if (logFd >= 0) ::close(logFd);
    m_logPath = logName;

    ProcessSpec spec;
    // -noreset: the tools that act on the display connect and go one after another.
    spec.argv = {"Xvfb",     "-displayfd", "3", "-nolisten",    "tcp",
                 "-noreset", "-screen",    "0", "1280x1024x24", "-nocursor"};
    spec.outputFile = m_logPath;
    spec.inheritedFd = ready[1];
    m_server = std::make_unique<Process>(spec);
    ::close(ready[1]);

    // Reads until a newline arrives, the pipe closes, poll fails, the server stops or 20 s pass;
    // the 100 ms poll lets started() be checked again between reads.
    std::string number;
    const auto deadline = Clock::now() + 20s;
    while (m_server->started() && Clock::now() < deadline) {
        pollfd fd{ready[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) < 0 && errno != EINTR) break;
        // The poll timed out with nothing to read.
        if (fd.revents == 0) continue;
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof(buffer));
        // End of file: Xvfb closed the pipe or exited without writing a number.
        if (got <= 0) break;
        number.append(buffer, std::size_t(got));
        // The number may come in several reads; the newline ends it.
        if (number.find('\n') != std::string::npos) break;
    }
    ::close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // No number means no usable server, so the log text becomes the error and the server process
    // is released.
    if (number.empty()) {
        m_error = "Xvfb did not start; its log:\n" + readAll(m_logPath);
        m_server.reset();
        return;
    }
    // For example, "1\n" with its newline stripped becomes ":1".
    m_name = ":" + number;
    ::setenv("DISPLAY", m_name.c_str(), 1);
    ::unsetenv("XAUTHORITY");
    // numlockx already reaches the new server through the DISPLAY just set; on failure the name is
    // cleared while m_server is kept.
    if (!run({"numlockx", "on"})) {
        m_error = "numlockx failed";
        m_name.clear();
    }
}

// The server is released before its log file is removed.
VirtualDisplay::~VirtualDisplay() {
    m_server.reset();
    std::error_code ignored;
    if (!m_logPath.empty()) fs::remove(m_logPath, ignored);
}

// With --sync, xdotool keeps searching until a visible window of that pid appears; output is one
// decimal window id per line, and a time-out with no output gives an empty list.
std::vector<unsigned long> findWindows(int pid, std::chrono::milliseconds timeout) {
    // --sync alone would wait for ever; the run's own time-out bounds it.
    const auto result = runProgram(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, timeout);
    std::vector<unsigned long> windows;
    std::stringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) windows.push_back(std::stoul(line));
    return windows;
}

std::string windowName(unsigned long window) {
    // Strips the trailing newline that xdotool prints.
    std::string name = runProgram({"xdotool", "getwindowname", std::to_string(window)}, 10s).output;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Parses KEY=value lines such as "WIDTH=261"; returns true only when X, Y, WIDTH and HEIGHT were
// all seen, and may have filled some fields when it returns false.
bool windowGeometry(unsigned long window, WindowGeometry& geometry) {
    const auto result =
        runProgram({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, 10s);
    if (result.exitCode != 0) return false;
    std::stringstream lines(result.output);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // atoi gives 0 for a value that is not a number.
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") geometry.x = value, ++found;
        if (key == "Y") geometry.y = value, ++found;
        if (key == "WIDTH") geometry.width = value, ++found;
        if (key == "HEIGHT") geometry.height = value, ++found;
    }
    return found == 4;
}

bool focusWindow(unsigned long window) {
    return run({"xdotool", "windowfocus", "--sync", std::to_string(window)});
}

bool pressKeys(const std::vector<std::string>& keys) {
    // 30 ms between keys.
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(argv);
}

bool typeText(const std::string& text) {
    // The longer time-out allows for long text at 20 ms per character.
    return run({"xdotool", "type", "--delay", "20", text}, 60s);
}

// --sync waits until the pointer has arrived; x and y are relative to the window, and "click" uses
// the X button number, such as 1 for left.
bool clickAt(unsigned long window, int x, int y, int button) {
    return run({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

bool closeWindow(unsigned long window) {
    // The helper sends WM_DELETE_WINDOW, so the program sees an ordinary close request rather than
    // being killed.
    return run({RONDELIA_DESKTOP_CLOSE_TOOL, std::to_string(window)});
}

// Grabs the screen rectangle the window occupies, so anything lying over it is captured too; ":0"
// is used when DISPLAY is unset.
bool screenshot(unsigned long window, const std::string& pngPath, std::string& error) {
    WindowGeometry g;
    if (!windowGeometry(window, g)) {
        error = "no geometry for the window";
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    const auto result =
        runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab",
                    "-video_size", std::to_string(g.width) + "x" + std::to_string(g.height), "-i",
                    std::string(display ? display : ":0") + "+" + std::to_string(g.x) + "," +
                        std::to_string(g.y),
                    "-frames:v", "1", pngPath},
                   30s);
    // Both checks are needed: a zero exit code alone does not show that the image was written.
    if (result.exitCode != 0 || !fs::exists(pngPath)) {
        error = "ffmpeg could not grab the screen";
        return false;
    }
    return true;
}

// The area is relative to the window's top-left corner; the result has one grey byte per pixel in
// rows, so a 10×4 area gives 40 bytes.
bool grabGrey(unsigned long window, const WindowGeometry& area, std::vector<unsigned char>& grey) {
    WindowGeometry g;
    if (!windowGeometry(window, g)) return false;
    const char* display = std::getenv("DISPLAY");
    char name[] = "/tmp/rondelia-grab-XXXXXX";
    const int fd = ::mkstemp(name);
    // A unique temporary file receives ffmpeg's raw output.
    if (fd < 0) return false;
    ::close(fd);
    const auto result = runProgram(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
         std::to_string(area.width) + "x" + std::to_string(area.height), "-i",
         std::string(display ? display : ":0") + "+" + std::to_string(g.x + area.x) + "," +
             std::to_string(g.y + area.y),
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", name},
        30s);
    std::ifstream in(name, std::ios::binary);
    grey.assign(std::istreambuf_iterator<char>(in), {});
    // Removed whether the grab worked or not.
    fs::remove(name);
    // The size check rejects a short or empty frame even when ffmpeg exits with 0.
    return result.exitCode == 0 &&
           grey.size() == std::size_t(area.width) * std::size_t(area.height);
}

} // namespace rondelia::desktop
