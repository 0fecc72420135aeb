#pragma once
// Lines on standard error about the health of the sound output (dropouts, buffering,
// scheduling). Never from a real-time thread: a terminal or pipe that reads slowly makes
// the writer wait, and a mixing thread that waits is a dropout on every output. Such a
// thread counts in atomics and a ReportThread says what changed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace rondelia::audio {

// [any but audio] Writes "rondelia: <text>\n" to standard error in one write, so lines from
// different threads never interleave.
void logLine(std::string_view text);

// Lets an event through at most once per `interval`; the first one always.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimit(Clock::duration interval) : m_interval(interval) {}

    bool allow(Clock::time_point now) {
        if (m_used && now - m_last < m_interval) return false;
        m_used = true;
        m_last = now;
        return true;
    }

private:
    Clock::duration m_interval;
    Clock::time_point m_last{};
    bool m_used = false;
};

// The dropouts of one output on standard error: a line when the count has grown, at most
// once a second, and on the last report whatever the limit held back.
class DropoutLines {
public:
    // [report] `output`: the name the operator knows the output by; `dropouts`: the count
    // since it opened.
    void report(std::string_view output, std::uint64_t dropouts, bool last);
    std::uint64_t said() const { return m_said; } // [report]

private:
    std::uint64_t m_said = 0;
    RateLimit m_limit{std::chrono::seconds(1)};
};

// A thread of its own, at lowered priority, that calls `report(false)` every `period` and
// `report(true)` when it stops. Destruction wakes it at once rather than at its next period.
class ReportThread {
public:
    // `name` is the thread's name as tools show it (15 characters at most).
    ReportThread(const char* name, std::chrono::milliseconds period,
                 std::function<void(bool last)> report); // [owner]
    ~ReportThread();                                     // [owner]
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

private:
    void run(const char* name); // [report]

    const std::chrono::milliseconds m_period;
    const std::function<void(bool last)> m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;    // last: starts once everything it uses is built
};

} // namespace rondelia::audio
