#include "pulse_backend.h"

#include "bass.h"
#include "log.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace rondelia::audio {
namespace {

// How long a call from the GUI thread may wait for the server before giving up.
constexpr pa_usec_t ServerTimeoutUs = 2 * PA_USEC_PER_SEC;
// The stream's buffer at the server, between the mixer and the sink. A stop or a volume
// step is heard after about the buffer; a start is written over the queue (rewrite() below)
// and waits only for the sink. Without PA_STREAM_ADJUST_LATENCY the server gives the sink
// what the buffer holds beyond two refills, on top of the buffer: 3 ms here, taken in
// blocks of that size, so the sink holds SinkLatencyUs on average and a refill is half the
// buffer less that. With the flag the sink would get half as much out of the buffer, and a
// refill would find 1.5 ms less queued, for 0.75 ms less wait on a start.
// A refill is asked for when a refill's worth has gone from the buffer, which then still
// holds the rest (25 ms, the sink's block beside it): that is how late the mixing thread
// and the server's main thread together may be.
// On a quiet two-core machine, refills for 256 carts were measured arriving up to 18 ms
// late; with 10 ms left, underflows came in about a third of the runs of 256 carts, with
// 25 ms in none of eight.
constexpr pa_usec_t LeftAtRefillUs = 25 * PA_USEC_PER_MSEC;
constexpr pa_usec_t SinkLatencyUs = 1500;
constexpr pa_usec_t TargetLatencyUs = 2 * (LeftAtRefillUs - SinkLatencyUs); // 47 ms
// PipeWire's PulseAudio service does not say where its sink reads (it reports no sink
// latency) and takes a whole cycle of its graph at a time, so a start written over its
// queue cut the start's first frames in one attempt of five: there starts wait behind the
// queue, and the buffer is what it was before starts were written over it, 30 ms refilled
// 5 ms at a time (the service sizes its cycle from the refill).
constexpr pa_usec_t PipeWireTargetLatencyUs = 30 * PA_USEC_PER_MSEC;
constexpr pa_usec_t PipeWireRefillUs = 5 * PA_USEC_PER_MSEC;
// After underflows the buffer grows by one step, as the sound server raises its own
// sinks' wake-up margin after theirs: a machine that was too busy once tends to be again.
// One stall may be reported as several underflows; one step a second at most (up or down)
// makes it one.
// Up to 200 ms: virtual machines were measured losing their processors for 100 ms at a
// time, and on air a late start is better than a gap; small steps first, as most stalls
// are a few milliseconds too long.
constexpr pa_usec_t LatencyStepsMs[] = {60, 80, 120, 160, 200};
constexpr pa_usec_t MaxTargetLatencyUs = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t LatencyStepIntervalUs = PA_USEC_PER_SEC;
// What is kept of the frames written, for a start to be added over the part not yet
// played: more than the largest buffer, with room for the refill on top of it.
constexpr pa_usec_t HistoryUs = 2 * MaxTargetLatencyUs;
// How much later than the question's way to the server our rewrite may reach the sink
// (see rewrite()).
constexpr pa_usec_t RewriteMarginUs = 500;
// How long refills leave a start out while the server is asked where to write it; the
// answer takes a fraction of a millisecond on a quiet machine.
constexpr pa_usec_t HoldStartsUs = 10 * PA_USEC_PER_MSEC;

pa_usec_t nextTargetLatencyUs(pa_usec_t currentUs) {
    for (const pa_usec_t ms : LatencyStepsMs)
        if (ms * PA_USEC_PER_MSEC > currentUs) return ms * PA_USEC_PER_MSEC;
    return MaxTargetLatencyUs;
}

pa_usec_t previousTargetLatencyUs(pa_usec_t currentUs, pa_usec_t initialUs) {
    pa_usec_t previous = initialUs;
    for (const pa_usec_t ms : LatencyStepsMs) {
        if (ms * PA_USEC_PER_MSEC >= currentUs) break;
        previous = ms * PA_USEC_PER_MSEC;
    }
    return previous;
}

using namespace std::chrono_literals;

// What the mixing thread counts for one output.
struct OutputHealth {
    OutputHealth(std::string sinkName, pa_usec_t initialLatencyUs)
        : sink(std::move(sinkName)), initialUs(initialLatencyUs), targetLatencyUs(initialUs) {}
    const std::string sink;
    const pa_usec_t initialUs; // the buffer at first, and the least it comes down to
    std::atomic<std::uint64_t> underflows{0};    // [audio] counts, [any] reads
    std::atomic<std::uint64_t> targetLatencyUs; // [audio] raises, [any] reads
    std::atomic<bool> closed{false};                             // [gui] its stream has gone
};

// Says on standard error what the mixing thread only counts: new underflows (at most once
// a second per output), each raise of an output's buffering, and a refused request for
// real-time scheduling. The mixing thread is the loop thread, which must neither allocate
// nor wait on a terminal or pipe that reads slowly, and a time event of the loop would
// print on that same thread; so a thread of its own looks at the counters instead.
class Reporter {
public:
    Reporter() : m_thread("rondelia-report", 250ms, [this](bool last) { report(last); }) {}

    void watch(std::shared_ptr<OutputHealth> output) { // [gui]
        std::lock_guard lock(m_mutex);
        m_added.push_back(std::move(output));
    }
    // [audio] The answer to the mixing thread's request for real-time scheduling: 0, or
    // the error that refused it.
    void realTimeAnswer(int error) { m_realTimeError.store(error); }

private:
    struct Watched {
        std::shared_ptr<OutputHealth> health;
        std::uint64_t latencySaidUs;
        DropoutLines dropouts{};
    };

    // [report] `last`: the loop has stopped and nothing will count any more, so what the
    // rate limit held back is said now or never.
    void report(bool last) {
        {
            std::lock_guard lock(m_mutex);
            for (std::shared_ptr<OutputHealth>& added : m_added)
                m_outputs.push_back(Watched{added, added->initialUs});
            m_added.clear();
        }
        if (const int error = m_realTimeError.exchange(0); error != 0)
            logLine("real-time scheduling refused for the mixing thread (" +
                    std::generic_category().message(error) +
                    "); dropouts are more likely on a busy machine");
        for (Watched& output : m_outputs) {
            const OutputHealth& health = *output.health;
            const std::uint64_t latencyUs = health.targetLatencyUs.load();
            if (latencyUs != output.latencySaidUs) {
                logLine("output " + health.sink +
                        (latencyUs > output.latencySaidUs
                             ? ": underflow; buffering raised to "
                             : ": steady again; buffering lowered to ") +
                        std::to_string(latencyUs / PA_USEC_PER_MSEC) + " ms");
                output.latencySaidUs = latencyUs;
            }
            output.dropouts.report(health.sink, health.underflows.load(), last);
        }
        std::erase_if(m_outputs, [](const Watched& output) {
            return output.health->closed.load() &&
                   output.health->underflows.load() == output.dropouts.said();
        });
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<OutputHealth>> m_added; // guarded by m_mutex
    std::vector<Watched> m_outputs;                     // [report]
    std::atomic<int> m_realTimeError{0};
    ReportThread m_thread; // last: starts once everything it uses is built
};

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

// The thread that runs every callback of one backend, and the reporter that speaks for it.
// Shared by the backend and its connections, so it stops only after the last of them has
// gone.
class MainLoop {
public:
    static std::shared_ptr<MainLoop> start() { // [gui]
        pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
        if (!loop) return nullptr;
        pa_threaded_mainloop_set_name(loop, "rondelia-pulse");
        std::shared_ptr<MainLoop> self(new MainLoop(loop));
        if (pa_threaded_mainloop_start(loop) < 0) return nullptr;
        // Run once on the loop's own thread; an event the loop never ran goes with the loop.
        pa_threaded_mainloop_lock(loop);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        api->defer_new(api, &MainLoop::askForRealTime, self.get());
        pa_threaded_mainloop_unlock(loop);
        return self;
    }
    ~MainLoop() { // [gui] never from the loop's own thread
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        // The reporter goes after: the loop no longer counts, so its last report is final.
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    pa_threaded_mainloop* get() const { return m_loop; } // [any]
    Reporter& reporter() { return m_reporter; }          // [any]

private:
    explicit MainLoop(pa_threaded_mainloop* loop) : m_loop(loop) {}

    // [audio] This thread mixes every device. Audio programs run such a thread with
    // real-time scheduling so that a busy machine (a build, a browser) cannot delay a
    // refill into a dropout on air. Just below PulseAudio's own threads (5 by default).
    // Where the user has no right to it, the thread stays as it was and the reporter says
    // so, once: dropouts on a busy machine then have their likely cause in the log.
    static void askForRealTime(pa_mainloop_api* api, pa_defer_event* event, void* user) {
        api->defer_free(event);
        sched_param param{};
        param.sched_priority = RealTimePriority;
        const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        static_cast<MainLoop*>(user)->m_reporter.realTimeAnswer(error);
    }
    static constexpr int RealTimePriority = 4;

    Reporter m_reporter;
    pa_threaded_mainloop* m_loop;
};

// [gui] With the loop locked: waits until `done()` holds or `timeoutUs` has passed, and
// says whether `done()` holds. Whatever can make `done()` true must signal the loop.
template <typename Done>
bool waitUntil(pa_threaded_mainloop* loop, pa_context* context, pa_usec_t timeoutUs, Done done) {
    if (done()) return true;
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired;
    } timer{loop, false};
    pa_time_event* event = pa_context_rttime_new(
        context, pa_rtclock_now() + timeoutUs,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) { // [audio]
            auto* t = static_cast<Timer*>(user);
            t->expired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    if (!event) return false;
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_get_api(loop)->time_free(event);
    return done();
}

ChannelPosition toChannelPosition(pa_channel_position_t position) {
    switch (position) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
        return ChannelPosition::FrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
        return ChannelPosition::FrontRight;
    case PA_CHANNEL_POSITION_REAR_LEFT:
        return ChannelPosition::RearLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
        return ChannelPosition::RearRight;
    case PA_CHANNEL_POSITION_FRONT_CENTER:
        return ChannelPosition::FrontCenter;
    case PA_CHANNEL_POSITION_LFE:
        return ChannelPosition::Lfe;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
        return ChannelPosition::SideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
        return ChannelPosition::SideRight;
    default:
        return ChannelPosition::Other; // mono, aux, top and the rest
    }
}

void signalLoop(pa_threaded_mainloop* loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

// One connection to the server. The streams opened on it keep it alive; once the server
// has gone the backend makes a new one for later calls.
class Connection {
public:
    // [gui] Null when no server answers in time.
    static std::shared_ptr<Connection> open(std::shared_ptr<MainLoop> loop) {
        std::shared_ptr<Connection> connection(new Connection(std::move(loop)));
        if (!connection->connect()) return nullptr;
        return connection;
    }
    ~Connection() { // [gui]
        if (!m_context) return;
        LoopLock lock(loop());
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop->get(); } // [any]
    pa_context* context() const { return m_context; }            // [any]
    // [any] The server is PipeWire's PulseAudio service (see PipeWireTargetLatencyUs).
    bool onPipeWire() const { return m_onPipeWire; }
    Reporter& reporter() const { return m_loop->reporter(); }    // [any]

    bool ready() const { // [gui]
        LoopLock lock(loop());
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // [gui] Every sink; empty when the server does not answer in time.
    std::vector<DeviceInfo> sinks() {
        struct Query {
            std::vector<DeviceInfo> devices;
            bool failed = false;
        } query;
        LoopLock lock(loop());
        auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* q = static_cast<Query*>(user);
            if (eol < 0) q->failed = true;
            if (eol != 0 || !info) return;
            DeviceInfo device;
            device.id = info->name;
            device.description = info->description ? info->description : info->name;
            for (unsigned c = 0; c < info->channel_map.channels; ++c)
                device.channels.push_back(toChannelPosition(info->channel_map.map[c]));
            q->devices.push_back(std::move(device));
        };
        if (!finish(pa_context_get_sink_info_list(m_context, onSink, &query)) || query.failed)
            return {};
        return std::move(query.devices);
    }

    // [gui] The channel map of sink `name`: ErrorOk, ErrorDevice when there is no such
    // sink, ErrorDriver when the server does not answer.
    int sinkChannelMap(const std::string& name, pa_channel_map& map) {
        struct Query {
            pa_channel_map map;
            bool found = false;
        } query;
        LoopLock lock(loop());
        auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* q = static_cast<Query*>(user);
            if (eol != 0 || !info) return;
            q->map = info->channel_map;
            q->found = true;
        };
        if (!finish(pa_context_get_sink_info_by_name(m_context, name.c_str(), onSink, &query)))
            return ErrorDriver;
        if (!query.found) return ErrorDevice;
        map = query.map;
        return ErrorOk;
    }

private:
    explicit Connection(std::shared_ptr<MainLoop> loop) : m_loop(std::move(loop)) {}

    bool connect() { // [gui]
        LoopLock lock(loop());
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Rondelia");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop()), "Rondelia",
                                                 properties);
        pa_proplist_free(properties);
        if (!m_context) return false;
        pa_context_set_state_callback(
            m_context,
            [](pa_context*, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); },
            loop());
        // Never start a server of our own: the desktop's server is the one that plays.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (!waitUntil(loop(), m_context, ServerTimeoutUs,
                       [this] {
                           const pa_context_state_t state = pa_context_get_state(m_context);
                           return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                       }) ||
            pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return false;
        auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
            if (info && info->server_name)
                *static_cast<bool*>(user) = std::strstr(info->server_name, "PipeWire") != nullptr;
        };
        return finish(pa_context_get_server_info(m_context, onServer, &m_onPipeWire));
    }

    // [gui] With the loop locked: waits for `operation` to complete, or cancels it when the
    // server is too slow, so that its callback never reaches the caller's data later.
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        pa_operation_set_state_callback(
            operation,
            [](pa_operation*, void* user) { signalLoop(static_cast<pa_threaded_mainloop*>(user)); },
            loop());
        waitUntil(loop(), m_context, ServerTimeoutUs, [operation] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        pa_operation_unref(operation);
        return done;
    }

    std::shared_ptr<MainLoop> m_loop;
    pa_context* m_context = nullptr; // used with the loop locked
    bool m_onPipeWire = false;       // set before the connection is shared
};

// A playback stream on one sink that asks its target for every buffer the server wants.
class PulseStream final : public OutputStream {
public:
    PulseStream(std::shared_ptr<Connection> connection, const std::string& sink,
                RenderTarget& target, pa_usec_t calmBeforeLoweringUs)
        : m_connection(std::move(connection)), m_target(target),
          m_rewritesStarts(!m_connection->onPipeWire()),
          m_health(std::make_shared<OutputHealth>(
              sink, m_rewritesStarts ? TargetLatencyUs : PipeWireTargetLatencyUs)),
          m_calmBeforeLoweringUs(calmBeforeLoweringUs) {}

    // [gui] Stops the render calls before it returns, whatever state the stream is in.
    ~PulseStream() override {
        if (m_stream || m_wakeEvent) {
            LoopLock lock(m_connection->loop());
            if (m_wakeEvent)
                pa_threaded_mainloop_get_api(m_connection->loop())->io_free(m_wakeEvent);
            if (m_timing) {
                pa_operation_cancel(m_timing);
                pa_operation_unref(m_timing);
            }
        }
        if (m_wakeFd >= 0) ::close(m_wakeFd);
        if (m_stream) {
            LoopLock lock(m_connection->loop());
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        // Counted in full: the reporter may say the rest and forget the output.
        m_health->closed.store(true);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    std::uint64_t underflows() const override { return m_health->underflows.load(); } // [any]
    std::uint64_t targetLatencyUs() const override {                                  // [any]
        return m_health->targetLatencyUs.load();
    }
    std::uint64_t rewrites() const override { return m_rewrites.load(); }     // [any]
    std::uint64_t lateStarts() const override { return m_lateStarts.load(); } // [any]

    // [any] Until the answer, refills leave the start out (onWrite).
    void startComing() override {
        if (m_wakeFd >= 0) m_heldSinceUs.store(std::max<pa_usec_t>(pa_rtclock_now(), 1));
    }

    // [any] A write to the loop's wake-up, which the loop thread answers: nothing here
    // waits for the loop, which may be mixing.
    void mixChanged() override {
        if (m_wakeFd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    // [gui] Connects to the sink with its channel map `map` and waits until the stream
    // plays. Returns one of the library's error codes.
    int start(int sampleRate, const pa_channel_map& map) {
        m_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), map.channels};
        LoopLock lock(m_connection->loop());
        pa_proplist* properties = pa_proplist_new();
        // Not "music": role-based policies would cork or duck that for a phone call.
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        m_stream = pa_stream_new_with_proplist(m_connection->context(), "Rondelia output", &m_spec,
                                               &map, properties);
        pa_proplist_free(properties);
        if (!m_stream) return ErrorDriver;
        m_channels = map.channels;
        m_frameBytes = pa_frame_size(&m_spec);
        if (m_rewritesStarts) {
            std::size_t historyFrames = 1;
            while (historyFrames < pa_usec_to_bytes(HistoryUs, &m_spec) / m_frameBytes)
                historyFrames <<= 1;
            m_history.assign(historyFrames * std::size_t(m_channels), 0.0f);
            m_rewrite.assign(historyFrames * std::size_t(m_channels), 0.0f);
            m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        if (m_wakeFd >= 0) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->loop());
            m_wakeEvent = api->io_new(api, m_wakeFd, PA_IO_EVENT_INPUT, onWake, this);
        }
        pa_stream_set_state_callback(m_stream, onState, this);
        pa_stream_set_write_callback(m_stream, onWrite, this);
        pa_stream_set_underflow_callback(m_stream, onUnderflow, this);

        const pa_buffer_attr buffer = bufferAttr(m_health->initialUs);
        // Our channels land on exactly the sink's channels. The stream is not moved to
        // another sink when its own goes away: the operator chose this device.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS |
                              PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(m_stream, m_health->sink.c_str(), &buffer, flags, nullptr,
                                       nullptr) < 0)
            return ErrorDriver;
        waitUntil(m_connection->loop(), m_connection->context(), ServerTimeoutUs,
                  [this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            m_connection->reporter().watch(m_health);
            return ErrorOk;
        }
        return pa_context_errno(m_connection->context()) == PA_ERR_NOENTITY ? ErrorDevice
                                                                            : ErrorDriver;
    }

private:
    // [any] `latencyUs` of buffer between the mixer and the sink (see TargetLatencyUs).
    pa_buffer_attr bufferAttr(pa_usec_t latencyUs) const {
        pa_buffer_attr buffer;
        buffer.maxlength = std::uint32_t(-1);
        buffer.tlength = std::uint32_t(pa_usec_to_bytes(latencyUs, &m_spec));
        buffer.minreq = std::uint32_t(pa_usec_to_bytes(
            m_rewritesStarts ? latencyUs / 2 - SinkLatencyUs : PipeWireRefillUs, &m_spec));
        // No prebuffering: playback starts with the first write and never pauses on an
        // underrun, the device keeps running whatever happens to the mix.
        buffer.prebuf = 0;
        buffer.fragsize = std::uint32_t(-1);
        return buffer;
    }

    static void onState(pa_stream* stream, void* user) { // [audio]
        auto* self = static_cast<PulseStream*>(user);
        // A stream whose sink has gone is failed for good; make sure nothing renders for it.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            self->m_target.lost();
        }
        signalLoop(self->m_connection->loop());
    }

    // [audio] Renders straight into the server's shared memory: nothing is allocated here.
    static void onWrite(pa_stream* stream, std::size_t bytes, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        // A server slow to answer where to write a start: it goes out behind the queue.
        pa_usec_t heldSinceUs = self->m_heldSinceUs.load();
        const bool hold = heldSinceUs != 0 && pa_rtclock_now() - heldSinceUs < HoldStartsUs;
        // Counted once a hold: the answer, when it comes, finds nothing left to write.
        if (heldSinceUs != 0 && !hold && self->m_target.changePending() &&
            self->m_heldSinceUs.compare_exchange_strong(heldSinceUs, 0))
            self->m_lateStarts.fetch_add(1);
        self->m_target.holdStarts(hold);
        while (bytes >= self->m_frameBytes) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
            const std::size_t frames = std::min(size, bytes) / self->m_frameBytes;
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            self->m_target.render(static_cast<float*>(data), frames, self->m_channels);
            // Kept only where starts are written over the queue.
            if (!self->m_history.empty()) self->keep(static_cast<float*>(data), frames);
            const std::size_t written = frames * self->m_frameBytes;
            if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            self->m_writtenFrames += frames;
            bytes -= written;
        }
        self->lowerWhenSteady(stream);
    }

    // [audio] A raised buffer delays every start and stop by as much, so it is not kept
    // for good: once the output has gone a while without an underflow (or a step), the
    // buffer comes down one step, and again after as long, back to where it began. The
    // server then asks for less until the queue has drained to the new size, with nothing
    // skipped; a machine still busy raises it again at its next underflow.
    void lowerWhenSteady(pa_stream* stream) {
        OutputHealth& health = *m_health;
        const pa_usec_t latencyUs = health.targetLatencyUs.load();
        if (latencyUs <= health.initialUs) return;
        const pa_usec_t now = pa_rtclock_now();
        if (now - std::max(m_lastStepUs, m_lastUnderflowUs) < m_calmBeforeLoweringUs) return;
        const pa_usec_t loweredUs = previousTargetLatencyUs(latencyUs, health.initialUs);
        const pa_buffer_attr buffer = bufferAttr(loweredUs);
        pa_operation* operation = pa_stream_set_buffer_attr(stream, &buffer, nullptr, nullptr);
        if (!operation) return;
        pa_operation_unref(operation);
        m_lastStepUs = now;
        health.targetLatencyUs.store(loweredUs);
    }

    // [audio] Keeps a copy of frames about to be written at m_writtenFrames.
    void keep(float* frames, std::size_t count) noexcept {
        copyRing(frames, count, m_writtenFrames, true);
    }

    // [audio] Between a flat buffer and the history ring, at frame `at` of the stream.
    void copyRing(float* flatFrames, std::size_t count, std::uint64_t at, bool toHistory) noexcept {
        const std::size_t channels = std::size_t(m_channels);
        const std::size_t capacity = m_history.size() / channels;
        std::size_t done = 0;
        while (done < count) {
            const std::size_t slot = std::size_t((at + done) & (capacity - 1));
            const std::size_t run = std::min(count - done, capacity - slot);
            float* ring = m_history.data() + slot * channels;
            float* flat = flatFrames + done * channels;
            if (toHistory)
                std::copy_n(flat, run * channels, ring);
            else
                std::copy_n(ring, run * channels, flat);
            done += run;
        }
    }

    // [audio] The GUI has started something. The server is asked where it reads now, and
    // the answer (onTiming) rewrites the queue; one question at a time, asked again when
    // more starts came meanwhile.
    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        std::uint64_t count = 0;
        while (::read(fd, &count, sizeof count) > 0) {
        }
        self->askForTiming();
    }

    void askForTiming() { // [audio]
        if (m_timing) {
            m_askAgain = true;
            return;
        }
        const pa_usec_t heldSinceUs = m_heldSinceUs.load();
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY ||
            !m_target.changePending()) {
            releaseHold(heldSinceUs);
            return;
        }
        m_timing = pa_stream_update_timing_info(m_stream, onTiming, this);
        if (!m_timing) {
            releaseHold(heldSinceUs);
            return;
        }
        m_askedForUs = heldSinceUs;
    }

    // [audio] The starts held since `heldSinceUs` are written or gone; a start told of
    // since keeps its hold until its own answer.
    void releaseHold(pa_usec_t heldSinceUs) {
        m_heldSinceUs.compare_exchange_strong(heldSinceUs, 0);
    }

    static void onTiming(pa_stream* stream, int success, void* user) { // [audio]
        auto* self = static_cast<PulseStream*>(user);
        pa_operation_unref(self->m_timing);
        self->m_timing = nullptr;
        if (success) self->rewrite(stream);
        self->releaseHold(self->m_askedForUs);
        if (std::exchange(self->m_askAgain, false)) self->askForTiming();
    }

    // [audio] Adds the waiting starts over the frames written that the sink has not taken
    // yet, and writes them again in place, so that a start is heard when the sink takes its
    // next block instead of behind the whole queue. The stream's write index ends where it
    // stood; the client library and the server both count the rewritten bytes as asked for
    // and written, so their account of what the server asks for stays the same.
    //
    // Nothing is written over frames the sink may have taken by the time the write reaches
    // it: the server would have the sink take them back (a rewind), and a rewind on a null
    // sink was measured losing up to a millisecond of the start's first frames.
    void rewrite(pa_stream* stream) {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->read_index_corrupt || timing->write_index_corrupt) return;
        const auto written = std::int64_t(m_writtenFrames);
        // The server's count of what we wrote must be ours, or the indices below would
        // put the start over the wrong frames.
        if (timing->write_index != written * std::int64_t(m_frameBytes)) return;
        const double bytesPerUs = double(pa_bytes_per_second(&m_spec)) / double(PA_USEC_PER_SEC);
        // The sink holds sink_usec when the server answered, and takes its next block when
        // that has played. Our write reaches it through the server's main thread, as the
        // question did (transport_usec): by then, and a margin more, the sink may have taken
        // one block or more, each of its configured latency.
        const pa_usec_t sinceUs = timing->playing ? pa_timeval_age(&timing->timestamp) : 0;
        const pa_usec_t arrivalUs = sinceUs + timing->transport_usec + RewriteMarginUs;
        const pa_usec_t blockUs = std::max(timing->configured_sink_usec, SinkLatencyUs);
        pa_usec_t takenUs = 0;
        if (timing->playing && arrivalUs >= timing->sink_usec)
            takenUs = (1 + (arrivalUs - timing->sink_usec) / blockUs) * blockUs;
        const std::int64_t takenBytes =
            timing->read_index + std::int64_t(double(takenUs) * bytesPerUs);
        const std::int64_t readFrames =
            (takenBytes + std::int64_t(m_frameBytes) - 1) / std::int64_t(m_frameBytes);
        const std::int64_t capacity = std::int64_t(m_history.size()) / m_channels;
        const std::int64_t from = std::max({readFrames, written - capacity, std::int64_t(0)});
        if (from >= written) return;
        const auto frames = std::size_t(written - from);
        copyRing(m_rewrite.data(), frames, std::uint64_t(from), false);
        if (!m_target.renderChange(m_rewrite.data(), frames, m_channels)) return;
        copyRing(m_rewrite.data(), frames, std::uint64_t(from), true);
        // At the absolute index: a negative relative offset is refused by the client
        // library where the frame size is not a power of two (it takes the offset's
        // remainder as unsigned), as on a 5.1 sink.
        if (pa_stream_write(stream, m_rewrite.data(), frames * m_frameBytes, nullptr,
                            from * std::int64_t(m_frameBytes), PA_SEEK_ABSOLUTE) < 0)
            return;
        m_rewrites.fetch_add(1);
    }

    // [audio] The sink found our buffer empty and played silence. The server says so once
    // when the buffer runs dry, however long the writer stays late, and again only after
    // the buffer has held audio; so one stall may come as a few (each refill that falls
    // short runs dry again), and a writer that never catches up as one. Nothing comes
    // before our first write: a new stream starts in the server's underrun state and that
    // write ends it without a word. Only counted here, and the buffer raised: this thread
    // mixes every output, so the words are the reporter's.
    static void onUnderflow(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        OutputHealth& health = *self->m_health;
        health.underflows.fetch_add(1);
        const pa_usec_t now = pa_rtclock_now();
        self->m_lastUnderflowUs = now;
        const pa_usec_t latencyUs = health.targetLatencyUs.load();
        if (latencyUs >= MaxTargetLatencyUs ||
            (self->m_lastStepUs != 0 && now - self->m_lastStepUs < LatencyStepIntervalUs))
            return;
        const pa_usec_t raisedUs = nextTargetLatencyUs(latencyUs);
        const pa_buffer_attr buffer = self->bufferAttr(raisedUs);
        // Asked without waiting for the answer: the server applies it in order with our
        // writes, and a refusal leaves the buffer as it was, which is no worse.
        pa_operation* operation = pa_stream_set_buffer_attr(stream, &buffer, nullptr, nullptr);
        if (!operation) return;
        pa_operation_unref(operation);
        self->m_lastStepUs = now;
        health.targetLatencyUs.store(raisedUs);
    }

    std::shared_ptr<Connection> m_connection;
    RenderTarget& m_target;                       // [audio] called with the loop locked
    const bool m_rewritesStarts;
    const std::shared_ptr<OutputHealth> m_health; // shared with the reporter
    pa_stream* m_stream = nullptr;                // used with the loop locked
    pa_sample_spec m_spec{};                      // set before the stream connects
    int m_channels = 0;                           // set before the stream connects
    std::size_t m_frameBytes = 0;                 // set before the stream connects
    pa_usec_t m_lastStepUs = 0;                   // [audio] when the buffer last changed
    pa_usec_t m_lastUnderflowUs = 0;              // [audio]
    const pa_usec_t m_calmBeforeLoweringUs;
    // What was written, kept for rewrites: frames by stream index, and a buffer to rewrite
    // in; both sized before the stream connects.
    std::vector<float> m_history;
    std::vector<float> m_rewrite;
    std::uint64_t m_writtenFrames = 0; // [audio] the stream's write index, in frames
    int m_wakeFd = -1;                 // the GUI's wake-up call to the loop thread
    pa_io_event* m_wakeEvent = nullptr;
    pa_operation* m_timing = nullptr; // [audio] the question in flight
    pa_usec_t m_askedForUs = 0;       // [audio] the hold it was asked for
    // When a start was told of and not yet answered for (0: none). [any] sets, [audio] clears.
    std::atomic<pa_usec_t> m_heldSinceUs{0};
    bool m_askAgain = false;          // [audio]
    std::atomic<std::uint64_t> m_rewrites{0};
    std::atomic<std::uint64_t> m_lateStarts{0};
};

class PulseBackend final : public Backend {
public:
    explicit PulseBackend(pa_usec_t calmBeforeLoweringUs)
        : m_loop(MainLoop::start()), m_calmBeforeLoweringUs(calmBeforeLoweringUs) {}
    ~PulseBackend() override {
        // Streams still open keep the connection and the loop alive.
        m_connection.reset();
    }

    std::vector<DeviceInfo> enumerate() override { // [gui]
        const std::shared_ptr<Connection> connection = this->connection();
        if (!connection) return {};
        return connection->sinks();
    }

    Result<std::unique_ptr<OutputStream>> open(const DeviceInfo& device, int sampleRate,
                                               RenderTarget& target) override { // [gui]
        const pa_sample_spec probe{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
        if (sampleRate <= 0 || !pa_sample_spec_valid(&probe)) return ErrorFrequency;
        std::shared_ptr<Connection> connection = this->connection();
        if (!connection) return ErrorDriver;
        pa_channel_map map;
        if (const int error = connection->sinkChannelMap(device.id, map); error != ErrorOk)
            return ErrorCode(error);
        auto stream = std::make_unique<PulseStream>(std::move(connection), device.id, target,
                                                    m_calmBeforeLoweringUs);
        if (const int error = stream->start(sampleRate, map); error != ErrorOk)
            return ErrorCode(error);
        return std::unique_ptr<OutputStream>(std::move(stream));
    }

private:
    // [gui] The current connection, made anew when there is none or the server has gone.
    std::shared_ptr<Connection> connection() {
        if (!m_loop) return nullptr;
        if (m_connection && m_connection->ready()) return m_connection;
        m_connection.reset();
        m_connection = Connection::open(m_loop);
        return m_connection;
    }

    std::shared_ptr<MainLoop> m_loop;
    std::shared_ptr<Connection> m_connection;
    const pa_usec_t m_calmBeforeLoweringUs;
};

} // namespace

std::unique_ptr<Backend> makePulseBackend(std::chrono::milliseconds calmBeforeLowering) {
    return std::make_unique<PulseBackend>(pa_usec_t(
        std::chrono::duration_cast<std::chrono::microseconds>(calmBeforeLowering).count()));
}

} // namespace rondelia::audio
