#pragma once
// The figures that the benchmarks are for, side by side with their goals and with the
// programs they are compared to: collected from one round of benchmark runs, printed as
// a table, and the median of several rounds.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace rondelia::bench {

// Shows each run as the console reporter does and keeps it for the table.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& reports) override;
    void clear() { m_runs.clear(); }
    const std::map<std::string, Run>& runs() const { return m_runs; }

private:
    std::map<std::string, Run> m_runs; // by function and arguments, as "BM_Mix64/256"
};

struct Figure {
    enum class Goal { None, AtMost, AtLeast };
    std::string what;
    std::string unit;
    double value = 0; // NaN when a benchmark it needs did not run
    Goal goal = Goal::None;
    double limit = 0;
};

std::vector<Figure> figuresOf(const std::map<std::string, benchmark::BenchmarkReporter::Run>& runs);
// Figure by figure, the median of the rounds' values.
std::vector<Figure> medianOf(const std::vector<std::vector<Figure>>& rounds);
void printFigures(const std::vector<Figure>& figures, const std::string& title);

} // namespace rondelia::bench
