/*
 * Gathers Google Benchmark runs by name and turns them into a fixed list of figures, each a value
 * with a unit and an optional goal. It can reduce several rounds of figures to their medians and
 * print the result as a table with verdicts. CollectingReporter fills the map as runs finish, and
 * figuresOf reads it through Lookup. A run that is absent, has failed, or lacks a counter gives
 * NaN, which carries through every ratio built from it. medianOf matches figures across rounds by
 * position, which holds because figuresOf always emits the same sequence.
 */
#include "goals_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

namespace rondelia::bench {

namespace {

// NaN is used because any arithmetic with it stays NaN, so a derived figure is missing whenever
// one of its inputs is.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

class Lookup {
public:
    explicit Lookup(const std::map<std::string, benchmark::BenchmarkReporter::Run>& runs)
        : m_runs(runs) {}

    const benchmark::BenchmarkReporter::Run* find(const std::string& name) const {
        const auto it = m_runs.find(name);
        // A run that reported an error counts as absent.
        return it == m_runs.end() || it->second.error_occurred ? nullptr : &it->second;
    }
    double cpu(const std::string& name) const {
        const auto* run = find(name);
        return run ? run->GetAdjustedCPUTime() : kMissing;
    }
    double real(const std::string& name) const {
        const auto* run = find(name);
        return run ? run->GetAdjustedRealTime() : kMissing;
    }
    double counter(const std::string& name, const std::string& counter) const {
        const auto* run = find(name);
        if (!run) return kMissing;
        const auto it = run->counters.find(counter);
        return it == run->counters.end() ? kMissing : it->second.value;
    }

private:
    // Only a reference to the map is kept, so a Lookup must not outlive it; figuresOf uses one
    // only within its own call.
    const std::map<std::string, benchmark::BenchmarkReporter::Run>& m_runs;
};

} // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& reports) {
    // Console output goes first, so the usual per-run lines still print.
    ConsoleReporter::ReportRuns(reports);
    for (const auto& run : reports)
        if (run.run_type == Run::RT_Iteration) {
            // The function and its arguments, without the options that the name also shows.
            const std::string& args = run.run_name.args;
            // Only iteration runs are kept; aggregates such as means over repetitions are dropped.
            // The key is the function plus its arguments, e.g. "BM_Mix64/256", and a later run
            // under the same key replaces the earlier one.
            m_runs[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = run;
        }
}

std::vector<Figure>
figuresOf(const std::map<std::string, benchmark::BenchmarkReporter::Run>& runs) {
    const Lookup at(runs);
    using G = Figure::Goal;
    std::vector<Figure> f;

    // Decoding the 3-minute MP3.
    const double ours = at.counter("BM_DecodeVsMpg123", "ours_ms");
    const double mpg123 = at.counter("BM_DecodeVsMpg123", "mpg123_ms");
    f.push_back({"decode 3-min MP3, ours", "ms CPU", ours});
    f.push_back({"decode 3-min MP3, libmpg123 direct", "ms CPU", mpg123});
    // Above 1 means ours is faster: 95 ms for libmpg123 against 100 ms for ours gives 0.95, just
    // meeting the goal.
    f.push_back({"decode speed, ours vs libmpg123", "x", mpg123 / ours, G::AtLeast, 0.95});
    const char* const vs = "BM_DecodeConvertVsFfmpeg";
    const double convert = at.counter(vs, "ours_ms");
    const double ffmpegStartup = at.counter(vs, "ffmpeg_startup_ms");
    // ffmpeg runs as a separate program, so its start-up CPU, measured with -t 0.01, is
    // subtracted: 300 ms whole and 40 ms start-up leave 260 ms.
    const double ffmpeg = at.counter(vs, "ffmpeg_ms") - ffmpegStartup;
    const double ffmpegDecode = at.counter(vs, "ffmpeg_decode_ms") - ffmpegStartup;
    const double oursDecode = at.counter(vs, "ours_decode_ms");
    f.push_back({"decode+convert to 48k, ours", "ms CPU", convert});
    f.push_back({"  ffmpeg, whole run", "ms CPU", at.counter(vs, "ffmpeg_ms")});
    f.push_back({"  ffmpeg, start-up (-t 0.01)", "ms CPU", ffmpegStartup});
    f.push_back({"decode+convert to 48k, ffmpeg less start-up", "ms CPU", ffmpeg});
    f.push_back({"decode+convert CPU, ours / ffmpeg", "x", convert / ffmpeg, G::AtMost, 1.0});
    // Where the time goes: decoding, and conversion as the difference.
    f.push_back({"  ours: decoding", "ms CPU", oursDecode});
    // Conversion is not measured on its own; it is what remains of the total after decoding.
    f.push_back({"  ours: conversion (the rest)", "ms CPU", convert - oursDecode});
    f.push_back({"  ffmpeg: decoding (to 16-bit)", "ms CPU", ffmpegDecode});
    f.push_back({"  ffmpeg: conversion (the rest)", "ms CPU", ffmpeg - ffmpegDecode});

    // Mixing 64 streams against the memory floor.
    const double floor = at.counter("BM_ReadBandwidth", "floor_ns_per_frame");
    f.push_back({"read bandwidth, one thread", "GB/s",
                 at.counter("BM_ReadBandwidth", "bytes_per_second") / 1e9});
    f.push_back({"floor: 64 x 8 bytes / bandwidth", "ns/frame", floor});
    for (const int buffer : {256, 1024}) {
        const std::string name = "BM_Mix64/" + std::to_string(buffer);
        const double mix = at.counter(name, "ns_per_frame");
        const std::string size = std::to_string(buffer) + "-frame buffers";
        f.push_back({"mix 64 ramped streams, " + size, "ns/frame", mix});
        // A ratio of 1.0 means mixing runs exactly at the memory-bandwidth floor.
        f.push_back({"mix / floor, " + size, "x", mix / floor, G::AtMost, 1.0});
        f.push_back({"stalls while mixing, " + size, "", at.counter(name, "stalls"), G::AtMost, 0});
    }

    // 64 MP3 carts in real time.
    const double idle = at.counter("BM_Carts/0", "core_percent");
    const double one = at.counter("BM_Carts/1", "core_percent");
    const double many = at.counter("BM_Carts/64", "core_percent");
    f.push_back({"64 MP3 carts, whole process", "% of a core", many, G::AtMost, 15.0});
    f.push_back({"1 MP3 cart, whole process", "% of a core", one});
    f.push_back({"device mixing silence, no cart", "% of a core", idle});
    // Perfect scaling makes 64 carts cost 64 single carts, so 1.0.
    f.push_back({"64 carts / (64 x 1 cart)", "x", many / (64.0 * one), G::AtMost, 1.1});
    // The idle device's share is taken out of both sides: idle 2, one 2.5 and many 30 give 28 /
    // (64 × 0.5) = 0.875.
    f.push_back({"the same, idle device removed", "x", (many - idle) / (64.0 * (one - idle))});
    f.push_back({"64 carts, speed", "x real time", at.counter("BM_Carts/64", "times_real_time")});
    f.push_back({"stalls with 64 carts", "", at.counter("BM_Carts/64", "stalls"), G::AtMost, 0});

    // Start latency.
    for (const char* kind : {"Mp3", "Wav"}) {
        for (const int buffer : {256, 512, 1024}) {
            const std::string name =
                std::string("BM_StartLatency") + kind + "/" + std::to_string(buffer);
            f.push_back({std::string("start latency, ") +
                             (kind[0] == 'M' ? "MP3 44.1k" : "WAV 48k") + ", " +
                             std::to_string(buffer) + "-frame buffers",
                         "frames", at.counter(name, "delay_frames"), G::AtMost, double(buffer)});
        }
    }

    // Creating streams, and what an idle one holds.
    for (const auto& [name, what, limit] :
         {std::tuple{"BM_CreateJingle", "5-s jingle", 2.0}, {"BM_CreateLong", "60-min MP3", 5.0}}) {
        // The same limit applies to the wall and CPU medians; the slowest run is shown without a
        // goal.
        f.push_back({std::string("create stream, ") + what + ", wall (median)", "ms",
                     at.counter(name, "wall_median_ms"), G::AtMost, limit});
        f.push_back({std::string("create stream, ") + what + ", CPU (median)", "ms",
                     at.counter(name, "cpu_median_ms"), G::AtMost, limit});
        f.push_back({std::string("create stream, ") + what + ", wall (slowest)", "ms",
                     at.counter(name, "wall_max_ms")});
    }
    f.push_back({"idle stream, 3-min MP3: resident", "KiB",
                 at.counter("BM_IdleStreamMemoryCart", "rss_KiB_per_stream"), G::AtMost, 1024});
    f.push_back({"idle stream, 3-min MP3: heap", "KiB",
                 at.counter("BM_IdleStreamMemoryCart", "heap_KiB_per_stream")});
    f.push_back({"idle stream, 48k WAV: resident", "KiB",
                 at.counter("BM_IdleStreamMemoryWav", "rss_KiB_per_stream"), G::AtMost, 1024});
    return f;
}

std::vector<Figure> medianOf(const std::vector<std::vector<Figure>>& rounds) {
    if (rounds.empty()) return {};
    // Labels, units and goals come from the first round; only the values are replaced.
    std::vector<Figure> median = rounds.front();
    for (std::size_t i = 0; i < median.size(); ++i) {
        std::vector<double> values;
        for (const auto& round : rounds)
            if (i < round.size() && !std::isnan(round[i].value)) values.push_back(round[i].value);
        if (values.empty()) {
            median[i].value = kMissing;
            continue;
        }
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        median[i].value = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return median;
}

void printFigures(const std::vector<Figure>& figures, const std::string& title) {
    std::printf("\n%s\n", title.c_str());
    std::printf("%-48s %12s  %-12s %-12s %s\n", "figure", "value", "unit", "goal", "");
    for (const auto& f : figures) {
        char goal[32] = "";
        const char* verdict = "";
        if (f.goal != Figure::Goal::None) {
            std::snprintf(goal, sizeof goal, "%s %g",
                          f.goal == Figure::Goal::AtMost ? "<=" : ">=", f.limit);
            // Any comparison with NaN is false, so the verdict checks for NaN before using met.
            const bool met =
                f.goal == Figure::Goal::AtMost ? f.value <= f.limit : f.value >= f.limit;
            verdict = std::isnan(f.value) ? "not measured" : met ? "met" : "MISSED";
        }
        if (std::isnan(f.value))
            std::printf("%-48s %12s  %-12s %-12s %s\n", f.what.c_str(), "-", f.unit.c_str(), goal,
                        verdict);
        else
            std::printf("%-48s %12.3f  %-12s %-12s %s\n", f.what.c_str(), f.value, f.unit.c_str(),
                        goal, verdict);
    }
    // Flushed so the table appears at once, even when stdout is a pipe and fully buffered.
    std::fflush(stdout);
}

} // namespace rondelia::bench
