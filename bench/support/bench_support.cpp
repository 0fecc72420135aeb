/*
 * Provides the benchmarks with their input-file paths and with process measurements that Google
 * Benchmark does not take: whole-process and per-thread CPU time, resident and heap bytes, and a
 * child program's CPU time. It also gives small statistics over samples (median, mean,
 * nearest-rank percentile). The functions share no state. Each one reads the kernel, the allocator
 * or a clock afresh, so a caller takes a reading before and after the work and subtracts.
 */
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <numeric>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The process environment, handed to the child unchanged by childCpuSeconds.
extern char** environ;

namespace rondelia::bench {

namespace {
// Joins whole seconds and microseconds into one double: {2, 500000} gives 2.5.
double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}
} // namespace

std::string fixture(benchmark::State& state, const std::string& name) {
    const char* folder = std::getenv("RONDELIA_BENCH_FIXTURES");
    // Without the variable, the folder is bench-fixtures, relative to the working directory.
    const std::string path = std::string(folder ? folder : "bench-fixtures") + "/" + name;
    if (!std::filesystem::is_regular_file(path)) {
        state.SkipWithError(
            ("missing input file " + path + " (scripts/bench.sh makes it)").c_str());
        return {};
    }
    return path;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return -1;
    long long size = 0, resident = 0;
    const int got = std::fscanf(file, "%lld %lld", &size, &resident);
    std::fclose(file);
    // statm counts in pages, with total size first and resident set second, so the second number
    // times the page size gives bytes; -1 when the file or either number cannot be read.
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

std::int64_t heapInUseBytes() {
    // uordblks counts bytes in use in the allocator's arenas, and hblkhd counts bytes in blocks it
    // mapped separately, so the sum covers both kinds of live allocation.
    const struct mallinfo2 info = mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

double childCpuSeconds(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard descriptors go to /dev/null, so the child neither writes into the
    // benchmark report nor waits for input.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and fills usage with that child's own CPU time; a wait cut short by a
    // signal is retried.
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1.0;
    // A child ended by a signal or with a nonzero exit gives -1, so a failed run never passes for
    // a fast one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Taken by value, so sorting leaves the caller's samples untouched.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With an even count this is the mean of the two middle values: {1, 2, 3, 10} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // The rank is share times the last index, rounded half up: five values at share 0.9 give 0.9 ×
    // 4 + 0.5 = 4.1, so index 4. The min keeps a share above 1 on the last element.
    const auto rank = std::size_t(share * double(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

double wallSeconds() {
    // steady_clock's epoch is arbitrary, so only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace rondelia::bench
