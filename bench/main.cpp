// Runs every benchmark (or those --benchmark_filter picks) --rounds=N times, then prints
// the figures against their goals for each round and, with several rounds, their median.

#include "goals_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    int rounds = 1;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Colours only on a terminal, as Google Benchmark's own reporter does by default.
    rondelia::bench::CollectingReporter reporter(isatty(STDOUT_FILENO)
                                                     ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    std::vector<std::vector<rondelia::bench::Figure>> figures;
    for (int round = 1; round <= rounds; ++round) {
        reporter.clear();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        figures.push_back(rondelia::bench::figuresOf(reporter.runs()));
        rondelia::bench::printFigures(figures.back(), "Round " + std::to_string(round) + " of " +
                                                          std::to_string(rounds));
    }
    if (rounds > 1)
        rondelia::bench::printFigures(rondelia::bench::medianOf(figures),
                                      "Median of " + std::to_string(rounds) + " rounds");
    benchmark::Shutdown();
    return 0;
}
