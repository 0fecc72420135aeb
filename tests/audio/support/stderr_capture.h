#pragma once
// Standard error of the whole process, caught for a test that checks what the library says.

#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace rondelia::testing {

// Standard error of the whole process goes to a file that the test reads as it runs; what
// was caught is passed on to the real standard error at the end.
class StderrCapture {
public:
    StderrCapture() {
        std::string path = (std::filesystem::temp_directory_path() / "rondelia-stderr-XXXXXX");
        const int fd = ::mkstemp(path.data());
        if (fd < 0) return;
        m_path = path;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::cerr << text();
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const { return readBytes(m_path); }
    // The lines that contain `part`, in order.
    std::vector<std::string> lines(const std::string& part) const {
        std::vector<std::string> found;
        std::stringstream all(text());
        for (std::string line; std::getline(all, line);)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    std::string m_path;
    int m_saved = -1;
};

} // namespace rondelia::testing
