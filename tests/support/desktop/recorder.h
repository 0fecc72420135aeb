#pragma once
// Records a null sink's monitor in the background (parec, float samples in the sink's own
// rate and channel map) for as long as the object lives or until stop().

#include "process.h"
#include "pulse_server.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rondelia::desktop {

class Recorder {
public:
    explicit Recorder(const testing::NullSink& sink);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    // Whole frames received so far.
    std::size_t frames() const;
    // Waits (bounded) until at least `count` frames have come; false on time-out or when
    // the recording ended first.
    bool waitFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until parec delivers audio: the recording runs from then on.
    bool waitRunning(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return waitFrames(std::size_t(m_rate / 20), timeout);
    }
    // A copy of the interleaved samples of frames [from, frames()).
    std::vector<float> samplesFrom(std::size_t fromFrame) const;
    // parec has ended (its sink went away, or stop()).
    bool ended() const { return m_ended; }
    // Ends the recording and gives every sample recorded.
    std::vector<float> stop();

private:
    void readLoop();

    int m_channels;
    int m_rate;
    std::unique_ptr<Process> m_parec;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples; // guarded by m_mutex
    std::string m_partial;        // bytes of an incomplete sample; reader thread only
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
};

} // namespace rondelia::desktop
