/*
 * Starts a child program for the tests and follows it until it ends. The constructor finds argv[0]
 * on PATH, puts stdin on /dev/null, stdout and stderr on the output file or /dev/null (stdout on a
 * pipe when asked), passes one descriptor on as fd 3 if given, then forks and execs. If the
 * program is not found or fork fails, the constructor returns before m_pid is set. running() reaps
 * the child without blocking and keeps its decoded status in m_exit. waitExit and stop build on
 * that status, and the destructor calls stop.
 */
#include "process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace rondelia::e2e {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pointers point into the strings' own buffers, ending with the null that execve wants, so
// `strings` must outlive the result.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// An exit gives its code, and a kill gives the negated signal (SIGKILL: -9).
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

} // namespace

// Each name in `replaced` appears exactly once, as its new value, after the kept entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' gives npos, so the whole entry counts as its name.
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = replaced.count(name) > 0;
        for (const std::string& r : removed) drop = drop || r == name;
        if (!drop) env.push_back(entry);
    }
    for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
    return env;
}

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH element stands for the current directory.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

Process::Process(const ProcessSpec& spec) {
    const std::string program = findProgram(spec.argv.at(0));
    if (program.empty()) return;
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = spec.env;
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    // An empty env list means the child inherits this process's environment as it is.
    char** environment = env.empty() ? environ : envp.data();

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int output =
        spec.outputFile.empty()
            ? -1
            : ::open(spec.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int pipeFds[2] = {-1, -1};
    // If the pipe cannot be made, stdout goes where stderr goes instead of the start failing.
    if (spec.pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) pipeFds[0] = pipeFds[1] = -1;
    const char* directory = spec.workingDirectory.empty() ? nullptr : spec.workingDirectory.c_str();
    const int inherited = spec.inheritedFd;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only parent deaths after prctl. If the parent died before it,
        // the child has been reparented, so getppid no longer matches.
        if (::getppid() != parent) ::_exit(127);
        const int out = output >= 0 ? output : devNull;
        ::dup2(devNull, 0);
        ::dup2(pipeFds[1] >= 0 ? pipeFds[1] : out, 1);
        ::dup2(out, 2);
        if (inherited >= 0) ::dup2(inherited, 3); // dup2 clears close-on-exec
        if (directory != nullptr && ::chdir(directory) != 0) ::_exit(127);
        ::execve(program.c_str(), args.data(), environment);
        ::_exit(127);
    }
    // Runs even when fork failed. Keeping the write end open here would stop a reader of the pipe
    // from ever seeing end-of-file.
    for (int fd : {devNull, output, pipeFds[1]})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return;
    }
    m_pid = pid;
    m_readFd = pipeFds[0];
}

Process::~Process() {
    stop();
    if (m_readFd >= 0) ::close(m_readFd);
}

bool Process::running() {
    // Once m_exit holds a value the child has been reaped, so it is not waited for again.
    if (m_pid <= 0 || m_exit) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exit = decodeStatus(status);
        return false;
    }
    return true;
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The deadline is checked after each poll, so a child that has just exited still reports its
    // status.
    while (running()) {
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exit;
}

void Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(m_pid, SIGTERM);
    // A child that exits within the grace period is not killed.
    if (waitExit(grace)) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    if (::waitpid(m_pid, &status, 0) == m_pid) m_exit = decodeStatus(status);
}

} // namespace rondelia::e2e
