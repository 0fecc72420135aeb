/*
 * Finds, starts and stops child programs without a shell. findProgram resolves argv[0] against
 * PATH, environmentWith and execArray build the string lists and the null-terminated pointer
 * arrays execve takes, spawnProgram forks and execs with the three standard descriptors
 * redirected, and stopProgram terminates and reaps the child. The char* arrays point into the
 * caller's strings, so those strings must stay alive and unchanged until exec.
 */
#include "child_programs.h"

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

namespace rondelia::testing {

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = replaced.count(name) > 0;
        for (const std::string& r : removed) drop = drop || r == name;
        if (!drop) env.push_back(entry);
    }
    // Replaced names were dropped above, so each appears once with its new value, after the kept
    // variables.
    for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> execArray(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env, int outFd,
                   int errFd) {
    const std::string program = findProgram(argv.at(0));
    if (program.empty()) return -1;
    std::vector<char*> args = execArray(argv);
    std::vector<char*> envp = env.empty() ? std::vector<char*>{} : execArray(env);
    char** environment = env.empty() ? environ : envp.data();
    // Opened before fork; O_CLOEXEC keeps it out of other children, and the copies dup2 makes in
    // the child are not close-on-exec.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, no death signal would ever come, so the child quits
        // with 127 instead.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(outFd >= 0 ? outFd : devNull, 1);
        ::dup2(errFd >= 0 ? errFd : devNull, 2);
        ::execve(program.c_str(), args.data(), environment);
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    return pid;
}

void stopProgram(pid_t pid, std::chrono::milliseconds grace) {
    // Guards the -1 of a failed spawn; kill with 0 or -1 would signal a process group or every
    // permitted process.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace rondelia::testing
