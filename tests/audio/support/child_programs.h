#pragma once
// What every child program of the tests and benchmarks needs before fork and exec: the
// program's path, its environment and the argument arrays. Programs are started by argv,
// never through a shell.

#include <map>
#include <string>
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

} // namespace rondelia::testing
