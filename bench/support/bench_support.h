#pragma once
// What the benchmarks share: where the generated input files are, and the process
// measurements (CPU time, resident memory, a child program's CPU time) that Google
// Benchmark does not take itself.

#include <cstdint>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace rondelia::bench {

// The path of input file `name` in the folder named by RONDELIA_BENCH_FIXTURES, which
// scripts/bench.sh fills. Empty, and the benchmark marked as failed, when it is missing.
std::string fixture(benchmark::State& state, const std::string& name);

// User plus system CPU time of the whole process (every thread), in seconds.
double processCpuSeconds();
// Resident set size of the process, in bytes.
std::int64_t residentBytes();
// Bytes the allocator has handed out and not yet been given back.
std::int64_t heapInUseBytes();

// Runs a program (no shell; standard input, output and error on /dev/null) and returns
// the user plus system CPU time it used, in seconds, or a negative number when it could
// not be started or failed.
double childCpuSeconds(const std::vector<std::string>& args);

// Seconds on the monotonic clock.
double wallSeconds();
// CPU time of the calling thread, in seconds: unlike the wall clock, it does not count
// the time that other programs on a busy machine took the core away.
double threadCpuSeconds();

// The median of some values (0 for none).
double median(std::vector<double> values);
// The mean of some values (0 for none).
double mean(const std::vector<double>& values);
// The value at `share` (0 to 1) of the sorted values, the nearest rank (0 for none).
double percentile(std::vector<double> values, double share);

} // namespace rondelia::bench
