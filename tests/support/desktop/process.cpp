/*
 * Starts a child with fork and execve from an argv and environment prepared before the fork.
 * Standard input goes to /dev/null, standard output to a pipe, the output file or /dev/null,
 * standard error to the file or /dev/null, and an optional descriptor becomes fd 3. The object
 * keeps the pid and the pipe's read end. running() polls with WNOHANG and stores the decoded
 * status in m_exit, and waitExit and stop build on it, so a reaped pid is not waited for again.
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

namespace rondelia::desktop {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A normal exit gives its code, a killed child minus the signal number (SIGKILL gives -9), and any
// other status -1000.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

} // namespace

Process::Process(const ProcessSpec& spec) {
    const std::string program = findProgram(spec.argv.at(0));
    if (program.empty()) return;
    // The copies and their pointer arrays are built before fork, so the child only hands ready
    // data to execve; an empty env keeps this process's environ.
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = spec.env;
    std::vector<char*> args = testing::execArray(argv);
    std::vector<char*> envp = testing::execArray(env);
    char** environment = env.empty() ? environ : envp.data();

    // Every descriptor opened here is close-on-exec, so the program only keeps what dup2 places on
    // fds 0 to 3.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int output =
        spec.outputFile.empty()
            ? -1
            : ::open(spec.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int pipeFds[2] = {-1, -1};
    // When pipe2 fails, stdout falls back to the file or /dev/null and readFd() stays -1.
    if (spec.pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) pipeFds[0] = pipeFds[1] = -1;
    const char* directory = spec.workingDirectory.empty() ? nullptr : spec.workingDirectory.c_str();
    const int inherited = spec.inheritedFd;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only counts from prctl on; if the parent already died after fork, the
        // child leaves instead of outliving the test.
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
    // The parent closes its copies of the child's descriptors; with the pipe's write end open
    // here, the read end would never reach end of file.
    for (int fd : {devNull, output, pipeFds[1]})
        if (fd >= 0) ::close(fd);
    // On a failed fork nothing is stored, so started() is false.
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
    // A set m_exit means the child was already reaped.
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
    while (running()) {
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exit;
}

void Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(m_pid, SIGTERM);
    if (waitExit(grace)) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this blocking wait reaps it and leaves no zombie.
    if (::waitpid(m_pid, &status, 0) == m_pid) m_exit = decodeStatus(status);
}

} // namespace rondelia::desktop
