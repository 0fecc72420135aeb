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

bool acceptsConnections(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

fs::path makePrivateDir() {
    // A unix socket path must fit in 108 bytes.
    fs::path base = fs::temp_directory_path();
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

int NullSink::channels() const {
    return int(std::count(channelMap.begin(), channelMap.end(), ',')) + 1;
}

bool PulseServer::installed() {
    return !findProgram("pulseaudio").empty();
}

PulseServer::PulseServer(std::vector<NullSink> sinks) : m_sinks(std::move(sinks)) {
    m_dir = makePrivateDir();
    if (m_dir.empty()) {
        m_error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return;
    }
    for (const char* sub : {"home", "runtime", "config"}) fs::create_directory(m_dir / sub);
    fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);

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
    while (!acceptsConnections(socketPath(m_dir))) {
        int status = 0;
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

PulseServer::~PulseServer() {
    stopProgram(m_pid, std::chrono::seconds(3));
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

std::string PulseServer::address() const {
    return "unix:" + socketPath(m_dir).string();
}

void PulseServer::useForClients() const {
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    const fs::path cookie = clientCookie();
    if (!cookie.empty()) ::setenv("PULSE_COOKIE", cookie.c_str(), 1);
}

bool PulseServer::unloadSink(const std::string& name) const {
    const RunResult list =
        runProgram({"pactl", "list", "short", "modules"}, std::chrono::seconds(5));
    std::stringstream lines(list.output);
    const std::string argument = "sink_name=" + name;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(argument);
        if (at == std::string::npos) continue;
        const auto after = at + argument.size();
        if (after < line.size() && line[after] != ' ' && line[after] != '\t') continue;
        const std::string index = line.substr(0, line.find('\t'));
        return runProgram({"pactl", "unload-module", index}, std::chrono::seconds(5)).exitCode == 0;
    }
    return false;
}

RunResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     std::size_t maxBytes) {
    RunResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    const pid_t pid = spawnProgram(argv, {}, out[1], -1);
    ::close(out[1]);
    if (pid <= 0) {
        ::close(out[0]);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool ended = false;
    char buffer[65536];
    while (result.output.size() < maxBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, int(left.count())) < 0 && errno != EINTR) break;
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
    if (ended) {
        int status = 0;
        // Its output is closed, so it is ending; still never wait past the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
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
    const std::size_t bytes = frames * std::size_t(sink.channels()) * sizeof(float);
    // A short latency, or parec hands the data over in chunks of seconds.
    const RunResult run = runProgram(
        {"parec", "-d", sink.name + ".monitor", "--raw", "--format=float32le",
         "--channels=" + std::to_string(sink.channels()), "--channel-map=" + sink.channelMap,
         "--rate=" + std::to_string(sink.rate), "--latency-msec=20"},
        timeout, bytes);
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
