#include "log.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace rondelia::audio {

void logLine(std::string_view text) {
    std::string line = "rondelia: ";
    line.append(text);
    line += '\n';
    // One write per line: stdio may split a long line across several, and another thread's
    // line could land in between.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere to say it: not worth more than the line
        done += std::size_t(n);
    }
}

void DropoutLines::report(std::string_view output, std::uint64_t dropouts, bool last) {
    if (dropouts == m_said || !(m_limit.allow(RateLimit::Clock::now()) || last)) return;
    logLine("output " + std::string(output) + ": dropout; " + std::to_string(dropouts) +
            " since it opened");
    m_said = dropouts;
}

ReportThread::ReportThread(const char* name, std::chrono::milliseconds period,
                           std::function<void(bool last)> report)
    : m_period(period), m_report(std::move(report)),
      m_thread([this, threadName = std::string(name)] { run(threadName.c_str()); }) {}

ReportThread::~ReportThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ReportThread::run(const char* name) {
    pthread_setname_np(pthread_self(), name);
    // Reporting can always wait; on Linux the nice value belongs to the calling thread.
    setpriority(PRIO_PROCESS, 0, 10);
    std::unique_lock lock(m_mutex);
    bool last = false;
    while (!last) {
        last = m_wake.wait_for(lock, m_period, [this] { return m_stopping; });
        lock.unlock();
        m_report(last);
        lock.lock();
    }
}

} // namespace rondelia::audio
