#pragma once
// A child process of the test, started by argv (never through a shell) and ended by its
// own pid: when the object goes, and also when the test process dies.

#include "child_programs.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::desktop {

using testing::environmentWith;
using testing::findProgram;

struct ProcessSpec {
    std::vector<std::string> argv; // argv[0] is looked up on PATH unless it has a '/'
    std::vector<std::string> env;  // the whole environment; empty: this process's own
    std::string workingDirectory;  // empty: this process's own
    std::string outputFile;        // stdout and stderr go here; empty: /dev/null
    bool pipeStdout = false;       // stdout into a pipe that readFd() gives
    int inheritedFd = -1;          // a descriptor handed to the child as its fd 3
};

class Process {
public:
    explicit Process(const ProcessSpec& spec);
    ~Process(); // ends it (SIGTERM, then SIGKILL) if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The read end of the stdout pipe (owned by this object), -1 without one.
    int readFd() const { return m_readFd; }

    // Still running (not yet exited and reaped).
    bool running();
    // Waits at most `timeout` for it to exit; its exit code, or -(signal) when a signal
    // ended it; nothing when it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    pid_t m_pid = -1;
    int m_readFd = -1;
    std::optional<int> m_exit;
};

} // namespace rondelia::desktop
