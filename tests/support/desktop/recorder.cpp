/*
 * Runs parec on the sink's monitor with its stdout in a pipe, and a reader thread adds the bytes
 * as floats to m_samples under m_mutex. frames, waitFrames and samplesFrom read from there. The
 * reader sets m_ended when the pipe ends or fails. stop() also sets it, after stopping parec, and
 * then joins the thread.
 */
#include "recorder.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace rondelia::desktop {
using Clock = std::chrono::steady_clock;

// If parec does not start, there is no thread and m_ended is set, so waitFrames returns at once
// and stop() gives an empty vector.
Recorder::Recorder(const testing::NullSink& sink) : m_channels(sink.channels()), m_rate(sink.rate) {
    ProcessSpec spec;
    // A short latency, or parec hands the data over in chunks of seconds.
    spec.argv = {"parec",
                 "-d",
                 sink.name + ".monitor",
                 "--raw",
                 "--format=float32le",
                 "--channels=" + std::to_string(m_channels),
                 "--channel-map=" + sink.channelMap,
                 "--rate=" + std::to_string(m_rate),
                 "--latency-msec=20"};
    spec.pipeStdout = true;
    m_parec = std::make_unique<Process>(spec);
    if (!m_parec->started() || m_parec->readFd() < 0) {
        m_ended = true;
        return;
    }
    m_reader = std::thread([this] { readLoop(); });
}

Recorder::~Recorder() {
    stop();
}

void Recorder::readLoop() {
    char buffer[65536];
    const int fd = m_parec->readFd();
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The 100 ms time-out lets the loop see m_ended from stop() even when no data arrives.
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) {
            // m_ended is checked only on a time-out, so data already in the pipe is still read.
            if (m_ended) break; // stop() asked us to end
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // A read need not end on a sample boundary: 10 bytes give 2 floats, and 2 bytes stay in
        // m_partial for the next read.
        m_partial.append(buffer, std::size_t(got));
        const std::size_t whole = m_partial.size() / sizeof(float);
        {
            std::lock_guard lock(m_mutex);
            const std::size_t at = m_samples.size();
            m_samples.resize(at + whole);
            std::memcpy(m_samples.data() + at, m_partial.data(), whole * sizeof(float));
        }
        m_partial.erase(0, whole * sizeof(float));
    }
    m_ended = true;
}

std::size_t Recorder::frames() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size() / std::size_t(m_channels);
}

bool Recorder::waitFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (frames() < count) {
        if (m_ended || Clock::now() > deadline) return frames() >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<float> Recorder::samplesFrom(std::size_t fromFrame) const {
    std::lock_guard lock(m_mutex);
    // Rounds down to whole frames: 7 samples of 2 channels give 6. from is clamped, so a fromFrame
    // past the end gives an empty vector.
    const std::size_t whole = m_samples.size() - m_samples.size() % std::size_t(m_channels);
    const std::size_t from = std::min(whole, fromFrame * std::size_t(m_channels));
    return std::vector<float>(m_samples.begin() + std::ptrdiff_t(from),
                              m_samples.begin() + std::ptrdiff_t(whole));
}

std::vector<float> Recorder::stop() {
    // parec is stopped first so the pipe reaches end of file. m_ended covers the time-out path,
    // and a second call finds parec ended and the thread joined.
    if (m_parec) m_parec->stop(std::chrono::seconds(2));
    m_ended = true;
    if (m_reader.joinable()) m_reader.join();
    return samplesFrom(0);
}

} // namespace rondelia::desktop
