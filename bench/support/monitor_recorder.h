#pragma once
// Listening to a sink from outside the program that plays on it: a record stream on the
// sink's monitor in this process that dates what it hears. A frame's date is when the
// sink played it: the time its fragment is read, less the record stream's latency at that
// moment (negative for a monitor while the sink has rendered ahead of its clock), plus the
// frame's place in the fragment. The same connection asks the server how much it buffers
// for the playback streams of the sink.
//
// Threads: [bench] is the benchmark's own thread, [pulse] the client library's loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace rondelia::bench {

class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the server's

    // Records `sink`'s monitor as float frames of `channels` channels at `rate`, handed
    // over in fragments of `fragmentMs`. With `adjustLatency` the monitor's latency is set
    // to the fragment, which also makes the sink itself run at that period; without it the
    // sink keeps the timing that its playback streams ask for.
    MonitorRecorder(const std::string& sink, int rate, int channels, double fragmentMs,
                    bool adjustLatency);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool running() const { return m_stream != nullptr && m_error.empty(); }
    const std::string& error() const { return m_error; }

    struct Onset {
        Clock::time_point playedAt;  // when the sink played the first loud frame
        Clock::time_point arrivedAt; // when that frame's fragment reached this process
        double recordLatencySeconds; // the record stream's latency for that fragment
    };
    // [bench] From now on, watch for the first frame with a sample at or above `threshold`.
    void arm(float threshold);
    // [bench] That frame, waited for up to `timeout`.
    std::optional<Onset> waitForOnset(std::chrono::milliseconds timeout);
    // [bench] Waits up to `timeout` until `quiet` of frames, all heard after this call, had
    // every sample below `threshold`.
    bool waitForSilence(float threshold, std::chrono::milliseconds quiet,
                        std::chrono::milliseconds timeout);

    struct PlaybackLatency {
        double bufferSeconds; // queued in the server for the stream, not yet in the sink
        double sinkSeconds;   // the sink's own latency
    };
    // [bench] The server's buffering for the (first) playback stream of application
    // `application` on the sink, as the server reports it now.
    std::optional<PlaybackLatency> playbackLatency(const std::string& application);

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* user); // [pulse]
    void scan(const float* frames, std::size_t count, Clock::time_point readAt,
              double latencySeconds); // [pulse]
    bool waitForServer(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void finish(pa_operation* operation, const bool& done);

    int m_rate;
    int m_channels;
    std::string m_error;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::uint32_t m_sinkIndex = 0;

    // Shared between the server's thread (which reads) and the caller's (which waits).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    float m_onsetThreshold = 0.0f;
    std::optional<Onset> m_onset;
    float m_quietThreshold = 0.0f;
    std::int64_t m_quietFrames = 0; // the run of frames below m_quietThreshold
};

} // namespace rondelia::bench
