#include "child_programs.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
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
    for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> execArray(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace rondelia::testing
