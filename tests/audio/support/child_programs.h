#pragma once
// What every child program of the tests and benchmarks needs before fork and exec: the
// program's path, its environment and the argument arrays. Programs are started by argv,
// never through a shell.

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rondelia::testing {

// The full path of a program found on PATH (or `name` itself when it holds a '/' and is
// executable); empty when there is none.
std::string findProgram(const std::string& name);

// This process's environment with some variables replaced or added, and those named in
// `removed` left out.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::vector<std::string>& removed = {});

// The null-terminated array that exec takes, pointing into `strings` (which must outlive it).
std::vector<char*> execArray(std::vector<std::string>& strings);

// Starts `argv` with `env` (this process's environment when empty), its stdout and stderr
// on the given descriptors (-1: /dev/null); -1 when it cannot. The child is killed when the
// thread that started it ends, so a crashing test leaves no server behind.
pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env, int outFd,
                   int errFd);

// Ends `pid`: SIGTERM, then SIGKILL after `grace`; always reaps it.
void stopProgram(pid_t pid, std::chrono::milliseconds grace);

} // namespace rondelia::testing
