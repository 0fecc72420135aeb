/*
 * Runs a sound server client on its own loop thread: the constructor connects, opens a record
 * stream on the sink's monitor and looks up which sink that monitor belongs to, waiting for each
 * step by polling. The loop thread calls onRead for each fragment, which dates it by the stream's
 * latency and hands its frames to scan. scan updates the onset and quiet-run state under m_mutex
 * and wakes the waiters on m_changed. arm must come before waitForOnset, because scan records an
 * onset only while armed. Every context, stream and operation call made from the benchmark's
 * thread holds LoopLock.
 */
#include "monitor_recorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace rondelia::bench {
using namespace std::chrono_literals;

namespace {

// Holds the threaded loop's lock for its scope, so calls from this thread cannot run while the
// loop thread is inside the client library. It cannot be copied, so the lock is released exactly
// once.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Converts server microseconds to seconds, e.g. 1500 becomes 0.0015.
double seconds(pa_usec_t usec) {
    return double(usec) / double(PA_USEC_PER_SEC);
}

} // namespace

// Each failure sets m_error and returns at once, leaving the later handles null. The destructor
// and running() both cope with that.
MonitorRecorder::MonitorRecorder(const std::string& sink, int rate, int channels, double fragmentMs,
                                 bool adjustLatency)
    : m_rate(rate), m_channels(channels) {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr || pa_threaded_mainloop_start(m_loop) < 0) {
        m_error = "cannot start a sound server client loop";
        return;
    }
    {
        LoopLock lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "keypress monitor");
        if (m_context == nullptr ||
            pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            m_error = "cannot connect to the sound server";
            return;
        }
    }
    // The connect call only begins the handshake, and the loop thread finishes it. waitForServer
    // therefore takes the lock only while checking the state, so the loop can make progress
    // between checks.
    if (!waitForServer([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                       5s)) {
        m_error = "the sound server did not take the connection";
        return;
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(rate), std::uint8_t(channels)};
    pa_buffer_attr buffer;
    // With -1 the server picks these sizes itself. Only fragsize is set: 2.0 ms at 48000 Hz with 2
    // float channels is 96 frames of 8 bytes, or 768 bytes.
    buffer.maxlength = std::uint32_t(-1);
    buffer.tlength = buffer.prebuf = buffer.minreq = std::uint32_t(-1);
    buffer.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(fragmentMs * 1000.0), &spec));
    // Not monotonic: a snapshot that corrects an earlier one must be taken as it is, not
    // held back until the clock catches up with the earlier one.
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_NOT_MONOTONIC | PA_STREAM_DONT_MOVE);
    // Asks the server to fit the monitor's latency to the fragment; see the constructor's
    // declaration for its effect on the sink.
    if (adjustLatency) flags = pa_stream_flags_t(flags | PA_STREAM_ADJUST_LATENCY);
    // The server names a sink's monitor source after the sink, with ".monitor" appended.
    const std::string monitor = sink + ".monitor";
    {
        LoopLock lock(m_loop);
        m_stream = pa_stream_new(m_context, "keypress monitor", &spec, nullptr);
        if (m_stream == nullptr) {
            m_error = "cannot make a record stream";
            return;
        }
        // Set before connecting, so the first fragment the server sends already reaches onRead.
        pa_stream_set_read_callback(m_stream, onRead, this);
        if (pa_stream_connect_record(m_stream, monitor.c_str(), &buffer, flags) < 0) {
            m_error = "cannot record " + monitor;
            return;
        }
    }
    if (!waitForServer([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; }, 5s)) {
        m_error = "the record stream on " + monitor + " did not start";
        return;
    }
    // The query lives on this stack frame. finish cancels the operation if it is still running, so
    // the callback cannot write here after the constructor returns.
    struct Query {
        std::uint32_t sink = PA_INVALID_INDEX;
        bool done = false;
    } query;
    pa_operation* operation = nullptr;
    {
        LoopLock lock(m_loop);
        operation = pa_context_get_source_info_by_index(
            m_context, pa_stream_get_device_index(m_stream),
            [](pa_context*, const pa_source_info* info, int eol, void* user) { // [pulse]
                auto* q = static_cast<Query*>(user);
                // Called once per matching source and then once with eol set; eol is non-zero at
                // the end of the list and also on error. A source that is not a monitor gives
                // PA_INVALID_INDEX, and so does no answer at all.
                if (eol == 0 && info != nullptr) q->sink = info->monitor_of_sink;
                if (eol != 0) q->done = true;
            },
            &query);
    }
    finish(operation, query.done);
    m_sinkIndex = query.sink;
    if (m_sinkIndex == PA_INVALID_INDEX) m_error = monitor + " is no sink's monitor";
}

// The read callback is cleared first, so no fragment reaches this object while it is torn down.
// The loop is stopped only after the block releases the lock.
MonitorRecorder::~MonitorRecorder() {
    if (m_loop == nullptr) return;
    {
        LoopLock lock(m_loop);
        if (m_stream != nullptr) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context != nullptr) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

// [bench] Polls `done` (called with the loop locked) until it holds or `timeout` passes.
bool MonitorRecorder::waitForServer(const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout) {
    // Checks done once before looking at the clock, so even a zero timeout gets one check. Between
    // checks it sleeps 2 ms without the lock.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            LoopLock lock(m_loop);
            if (done()) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

// [bench] Waits (bounded) for `operation`, whose callback sets `done`, and lets it go;
// cancelled, it never calls back into the caller's data afterwards.
void MonitorRecorder::finish(pa_operation* operation, const bool& done) {
    // A null operation means the request never started; the caller's done flag is left as it was.
    if (operation == nullptr) return;
    waitForServer([&done] { return done; }, 2s);
    LoopLock lock(m_loop);
    // An operation still running after the wait is cancelled, so its callback cannot later write
    // into the caller's stack data.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

// Drains every fragment that is ready, one peek and drop per fragment. The timing is taken at read
// time and once per fragment, not once per frame.
void MonitorRecorder::onRead(pa_stream* stream, std::size_t, void* user) { // [pulse]
    auto* self = static_cast<MonitorRecorder*>(user);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means nothing is left to read, and there is then nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        const Clock::time_point readAt = Clock::now();
        // The latency of the next frame to read: the first of this fragment.
        pa_usec_t latency = 0;
        int negative = 0;
        const bool known = pa_stream_get_latency(stream, &latency, &negative) == 0;
        // A null pointer with non-zero bytes is a hole in the stream. A fragment whose latency is
        // not yet known is skipped rather than dated wrongly. Either way it is still dropped
        // below.
        if (data != nullptr && known) {
            const double signedLatency = negative ? -seconds(latency) : seconds(latency);
            // With 2 channels a frame is 8 bytes, so a 768-byte fragment holds 96 frames.
            const std::size_t frameBytes = sizeof(float) * std::size_t(self->m_channels);
            self->scan(static_cast<const float*>(data), bytes / frameBytes, readAt, signedLatency);
        }
        pa_stream_drop(stream);
    }
}

void MonitorRecorder::scan(const float* frames, std::size_t count, Clock::time_point readAt,
                           double latencySeconds) { // [pulse]
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < count; ++i) {
        float peak = 0.0f;
        for (int c = 0; c < m_channels; ++c)
            peak = std::max(peak, std::fabs(frames[i * std::size_t(m_channels) + std::size_t(c)]));
        if (m_armed && peak >= m_onsetThreshold) {
            // The frame's offset from readAt. For example, a latency of +0.010 s and i = 48 at
            // 48000 Hz gives -0.010 + 0.001 = -0.009 s, so the frame was played 9 ms before the
            // fragment was read.
            const double played = -latencySeconds + double(i) / double(m_rate);
            m_onset = Onset{readAt + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(played)),
                            readAt, latencySeconds};
            // Disarming keeps the first loud frame: later loud frames do not overwrite it until
            // the next arm.
            m_armed = false;
        }
        // The quiet run counts consecutive frames across fragments; a single loud frame resets it
        // to zero.
        m_quietFrames = peak < m_quietThreshold ? m_quietFrames + 1 : 0;
    }
    m_changed.notify_all();
}

// Waits up to 2 s for the timing update before arming, so frames read afterwards are dated from a
// fresh snapshot. Clearing m_onset makes waitForOnset wait for a new frame.
void MonitorRecorder::arm(float threshold) { // [bench]
    // A fresh timing snapshot for the frames to come: between snapshots the client
    // library only extrapolates, and the first ones after the stream starts are far off.
    bool updated = false;
    pa_operation* operation = nullptr;
    {
        LoopLock lock(m_loop);
        operation = pa_stream_update_timing_info(
            m_stream,
            [](pa_stream*, int, void* user) { *static_cast<bool*>(user) = true; }, // [pulse]
            &updated);
    }
    finish(operation, updated);
    std::lock_guard lock(m_mutex);
    m_onset.reset();
    m_onsetThreshold = threshold;
    m_armed = true;
}

std::optional<MonitorRecorder::Onset>
MonitorRecorder::waitForOnset(std::chrono::milliseconds timeout) { // [bench]
    std::unique_lock lock(m_mutex);
    // On timeout m_onset stays empty. Disarming here means a loud frame arriving after the caller
    // has given up is not recorded.
    m_changed.wait_for(lock, timeout, [this] { return m_onset.has_value(); });
    m_armed = false;
    return m_onset;
}

bool MonitorRecorder::waitForSilence(float threshold, std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds timeout) { // [bench]
    std::unique_lock lock(m_mutex);
    // Restarting the run means only frames heard after this call count toward the quiet stretch.
    m_quietThreshold = threshold;
    m_quietFrames = 0;
    // For example, 48000 Hz and 60 ms of quiet need 2880 frames in a row.
    const auto needed = std::int64_t(double(m_rate) * std::chrono::duration<double>(quiet).count());
    return m_changed.wait_for(lock, timeout, [&] { return m_quietFrames >= needed; });
}

std::optional<MonitorRecorder::PlaybackLatency>
MonitorRecorder::playbackLatency(const std::string& application) { // [bench]
    // The query is kept on this stack frame for the same reason as the constructor's, and it is
    // only ever read after finish returns.
    struct Query {
        std::string application;
        std::uint32_t sink;
        std::optional<PlaybackLatency> found;
        bool done = false;
    } query{application, m_sinkIndex, std::nullopt};
    pa_operation* operation = nullptr;
    {
        LoopLock lock(m_loop);
        operation = pa_context_get_sink_input_info_list(
            m_context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* user) { // [pulse]
                auto* q = static_cast<Query*>(user);
                if (eol != 0) {
                    q->done = true;
                    return;
                }
                // Entries on other sinks are skipped, and so is anything after the first match,
                // which keeps the first stream found.
                if (info == nullptr || info->sink != q->sink || q->found) return;
                const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
                if (name == nullptr || q->application != name) return;
                q->found = PlaybackLatency{seconds(info->buffer_usec), seconds(info->sink_usec)};
            },
            &query);
    }
    finish(operation, query.done);
    // Without the end-of-list callback (a timeout, a cancel or a null operation), any partial
    // match is discarded and nullopt is returned.
    return query.done ? query.found : std::nullopt;
}

} // namespace rondelia::bench
