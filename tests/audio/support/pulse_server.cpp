/*
 * Starts a private sound server for the tests, either pulseaudio with a startup script or PipeWire
 * with wireplumber and pipewire-pulse, in a temporary folder whose subfolders replace the home,
 * runtime and config folders in the children's environment. The constructor spawns the programs,
 * then polls the unix socket until it accepts a connection, the server exits or ten seconds pass;
 * a failure leaves m_pid at -1 and the reason in m_error. useForClients points this process's
 * clients at that socket through environment variables, and unloadSink and recordMonitor drive
 * pactl and parec through runProgram, which collects a child's standard output under a deadline
 * and a byte limit. The destructor stops the children in a set order, then removes the folder.
 */
#include "pulse_server.h"

#include "child_programs.h"
#include "fixtures.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rondelia::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A socket file alone is not enough: connect succeeds only once the server listens on it, so this
// is the readiness test both start paths poll.
bool acceptsConnections(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy cuts a path longer than sun_path leaves room for, which is why makePrivateDir keeps
    // the base short.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Returns an empty path when mkdtemp fails, leaving errno for the caller's message.
fs::path makePrivateDir() {
    // A unix socket path must fit in 108 bytes.
    fs::path base = fs::temp_directory_path();
    // With a 60-byte base, "/rondelia-pulse-XXXXXX" (22) and PipeWire's "/runtime/pulse/native"
    // (21) make 103 bytes, still under the 108 of sun_path.
    if (base.string().size() > 60) base = "/tmp";
    std::string pattern = (base / "rondelia-pulse-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

fs::path socketPath(const fs::path& dir) {
    return dir / "native";
}

// Where this process's clients keep the cookie they insist on making: a folder of the
// process's own rather than the real home folder, and one that outlives every server
// (a client that tries a server after it has gone makes the cookie all the same).
fs::path clientCookie() {
    // A function-local static, made on the first call and removed at process exit, so every server
    // of the process hands its clients the same cookie path.
    static const struct Folder {
        fs::path path = makePrivateDir();
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    } folder;
    return folder.path.empty() ? fs::path() : folder.path / "cookie";
}

} // namespace

// One more than the commas: "front-left,front-right" gives 2; an empty map still gives 1.
int NullSink::channels() const {
    return int(std::count(channelMap.begin(), channelMap.end(), ',')) + 1;
}

bool PulseServer::installed() {
    return !findProgram("pulseaudio").empty();
}

PulseServer::PulseServer(std::vector<NullSink> sinks, Kind kind)
    : m_sinks(std::move(sinks)), m_kind(kind) {
    m_dir = makePrivateDir();
    if (m_dir.empty()) {
        m_error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return;
    }
    // Without an error_code these throw on failure instead of reporting it through m_error.
    for (const char* sub : {"home", "runtime", "config"}) fs::create_directory(m_dir / sub);
    // Mode 0700, as the XDG base directory rules ask of XDG_RUNTIME_DIR.
    fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    m_socket = socketPath(m_dir);
    if (kind == Kind::PipeWire) {
        std::vector<std::string> env;
        // The inherited session bus address is dropped as well, so that wireplumber uses only the
        // bus dbus-run-session gives it.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto replaced = [&entry](const char* prefix) {
                return entry.rfind(prefix, 0) == 0;
            };
            if (!replaced("HOME=") && !replaced("XDG_RUNTIME_DIR=") &&
                !replaced("XDG_CONFIG_HOME=") && !replaced("PULSE_") &&
                !replaced("DBUS_SESSION_BUS_ADDRESS="))
                env.push_back(entry);
        }
        env.push_back("HOME=" + (m_dir / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "runtime").string());
        env.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());
        // On failure the children are stopped in the destructor's order; with m_helpers cleared
        // and m_pid at -1 the destructor finds nothing left to stop, and m_error keeps
        // startPipeWire's reason.
        if (!startPipeWire(env)) {
            if (!m_helpers.empty()) stopProgram(m_helpers.front(), std::chrono::seconds(3));
            stopProgram(m_pid, std::chrono::seconds(3));
            for (std::size_t i = 1; i < m_helpers.size(); ++i)
                stopProgram(m_helpers[i], std::chrono::seconds(3));
            m_helpers.clear();
            m_pid = -1;
        }
        return;
    }

    // Read with -n, so no default script loads other modules; each sink becomes one
    // module-null-sink line, channels derived from its map.
    const fs::path script = m_dir / "server.pa";
    {
        std::ofstream out(script);
        for (const NullSink& sink : m_sinks)
            out << "load-module module-null-sink sink_name=" << sink.name
                << " sink_properties='device.description=\"" << sink.description << "\"'"
                << " channels=" << sink.channels() << " channel_map=" << sink.channelMap
                << " rate=" << sink.rate << " format=" << sink.format << "\n";
        // Last, so that the socket appears only once every sink is there.
        out << "load-module module-native-protocol-unix socket=" << socketPath(m_dir).string()
            << " auth-anonymous=1\n";
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto replaced = [&entry](const char* prefix) { return entry.rfind(prefix, 0) == 0; };
        if (!replaced("HOME=") && !replaced("XDG_RUNTIME_DIR=") && !replaced("XDG_CONFIG_HOME=") &&
            !replaced("PULSE_"))
            env.push_back(entry);
    }
    env.push_back("HOME=" + (m_dir / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "runtime").string());
    env.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());

    const fs::path logPath = m_dir / "server.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // --exit-idle-time=-1 and --disallow-exit keep the server up with no client and against
    // clients asking it to quit.
    m_pid = spawnProgram({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                          "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no"},
                         env, log, log);
    if (log >= 0) ::close(log);
    if (m_pid <= 0) {
        m_pid = -1;
        m_error = "cannot start pulseaudio";
        return;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!acceptsConnections(m_socket)) {
        int status = 0;
        // WNOHANG reaps a server that already died without blocking; m_pid is cleared either way
        // so the destructor never stops a reaped pid.
        const bool exited = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (exited || Clock::now() > deadline) {
            if (!exited) stopProgram(m_pid, std::chrono::milliseconds(500));
            m_pid = -1;
            m_error = std::string(exited ? "pulseaudio exited" : "pulseaudio did not start") +
                      "; its log:\n" + readBytes(logPath);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// All three programs write into the same log file, opened once here.
bool PulseServer::startPipeWire(const std::vector<std::string>& env) {
    const fs::path logPath = m_dir / "server.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = spawnProgram({"pipewire"}, env, log, log);
    // The session manager links streams to sinks; without a session bus it stops at once,
    // so it gets one of its own, which ends with it (it ends when PipeWire does).
    const pid_t manager = spawnProgram({"dbus-run-session", "--", "wireplumber"}, env, log, log);
    const pid_t pulse = spawnProgram({"pipewire-pulse"}, env, log, log);
    if (log >= 0) ::close(log);
    // Order matters to the stops: pipewire-pulse lands at the front, the dbus-run-session of
    // wireplumber after it.
    for (const pid_t helper : {pulse, manager})
        if (helper > 0) m_helpers.push_back(helper);
    if (m_pid <= 0 || manager <= 0 || pulse <= 0) {
        m_error = "cannot start pipewire, wireplumber (through dbus-run-session) or pipewire-pulse";
        return false;
    }
    // pipewire-pulse makes its socket under XDG_RUNTIME_DIR, not where the pulseaudio path puts
    // it.
    m_socket = m_dir / "runtime" / "pulse" / "native";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Only the deadline ends this wait; an exited pipewire is not noticed until then.
    while (!acceptsConnections(m_socket)) {
        if (Clock::now() > deadline) {
            m_error = "pipewire-pulse did not start; the log:\n" + readBytes(logPath);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The sinks through its PulseAudio service, as a desktop user would load them.
    std::vector<std::string> clientEnv = env;
    clientEnv.push_back("PULSE_SERVER=unix:" + m_socket.string());
    for (const NullSink& sink : m_sinks) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        const pid_t pactl =
            spawnProgram({"pactl", "load-module", "module-null-sink", "sink_name=" + sink.name,
                   "sink_properties=device.description=\"" + sink.description + "\"",
                   "channels=" + std::to_string(sink.channels()), "channel_map=" + sink.channelMap,
                   "rate=" + std::to_string(sink.rate), "format=" + sink.format},
                  clientEnv, out[1], out[1]);
        ::close(out[1]);
        ::close(out[0]);
        int status = 0;
        // Success needs pactl to exit normally with status 0; the first sink that fails ends the
        // start.
        if (pactl <= 0 || ::waitpid(pactl, &status, 0) != pactl || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            m_error = "pactl could not load the null sink " + sink.name;
            return false;
        }
    }
    return true;
}

PulseServer::~PulseServer() {
    // PipeWire's session manager goes with PipeWire, and its bus with it: its own stop
    // comes last, so that it finds it ended and reaps it.
    if (!m_helpers.empty()) stopProgram(m_helpers.front(), std::chrono::seconds(3));
    // After pipewire-pulse, PipeWire itself; the remaining helpers come after it.
    stopProgram(m_pid, std::chrono::seconds(3));
    for (std::size_t i = 1; i < m_helpers.size(); ++i) stopProgram(m_helpers[i], std::chrono::seconds(3));
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

std::string PulseServer::address() const {
    return "unix:" + m_socket.string();
}

void PulseServer::useForClients() const {
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    const fs::path cookie = clientCookie();
    if (!cookie.empty()) ::setenv("PULSE_COOKIE", cookie.c_str(), 1);
}

// Looks the module up in "pactl list short modules", whose lines start with the module index
// followed by a tab.
bool PulseServer::unloadSink(const std::string& name) const {
    const RunResult list =
        runProgram({"pactl", "list", "short", "modules"}, std::chrono::seconds(5));
    std::stringstream lines(list.output);
    const std::string argument = "sink_name=" + name;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(argument);
        if (at == std::string::npos) continue;
        const auto after = at + argument.size();
        // The name must end at a space, tab or line end, so a request for "a" skips a module with
        // "sink_name=ab".
        if (after < line.size() && line[after] != ' ' && line[after] != '\t') continue;
        const std::string index = line.substr(0, line.find('\t'));
        return runProgram({"pactl", "unload-module", index}, std::chrono::seconds(5)).exitCode == 0;
    }
    // No module of that sink, or only the first match is tried and its unload result returned.
    return false;
}

RunResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::size_t maxBytes) {
    RunResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    // Standard error gets -1; only standard output is collected.
    const pid_t pid = spawnProgram(argv, {}, out[1], -1);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(out[0]);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool ended = false;
    char buffer[65536];
    // Stops at the byte limit, at end of output, or at the deadline; the read size never lets
    // output pass maxBytes.
    while (result.output.size() < maxBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, int(left.count())) < 0 && errno != EINTR) break;
        // A poll that timed out leaves revents at 0, and the next pass finds no time left and
        // marks timedOut.
        if (ready.revents == 0) continue;
        const ssize_t got =
            ::read(out[0], buffer, std::min(sizeof(buffer), maxBytes - result.output.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        result.output.append(buffer, std::size_t(got));
    }
    ::close(out[0]);
    // Only a child whose output ended is waited for; one cut off by the limit or the deadline is
    // stopped instead, and exitCode keeps its default.
    if (ended) {
        int status = 0;
        // Its output is closed, so it is ending; still never wait past the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // A second of grace past the deadline, then the child is stopped with no further wait.
            if (Clock::now() > deadline + std::chrono::seconds(1)) {
                stopProgram(pid, std::chrono::milliseconds(0));
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    } else {
        stopProgram(pid, std::chrono::milliseconds(500));
    }
    return result;
}

std::vector<float> recordMonitor(const NullSink& sink, std::size_t frames,
                                 std::chrono::milliseconds timeout, std::string& error) {
    // For example 48000 stereo frames ask for 48000 × 2 × 4 = 384000 bytes.
    const std::size_t bytes = frames * std::size_t(sink.channels()) * sizeof(float);
    // A short latency, or parec hands the data over in chunks of seconds.
    const RunResult run = runProgram(
        {"parec", "-d", sink.name + ".monitor", "--raw", "--format=float32le",
         "--channels=" + std::to_string(sink.channels()), "--channel-map=" + sink.channelMap,
         "--rate=" + std::to_string(sink.rate), "--latency-msec=20"},
        timeout, bytes);
    // Reading stops at exactly `bytes`, so parec, still running, is stopped by runProgram; less
    // than that means it ended or timed out early.
    if (run.output.size() < bytes) {
        error = "parec gave " + std::to_string(run.output.size()) + " of " + std::to_string(bytes) +
                " bytes" + (run.timedOut ? " before the time-out" : "");
        return {};
    }
    std::vector<float> samples(bytes / sizeof(float));
    std::memcpy(samples.data(), run.output.data(), bytes);
    return samples;
}

} // namespace rondelia::testing
