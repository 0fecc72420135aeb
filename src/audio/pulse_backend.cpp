#include "pulse_backend.h"

#include "bass.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rondelia::audio {
namespace {

// How long a call from the GUI thread may wait for the server before giving up.
constexpr pa_usec_t ServerTimeoutUs = 2 * PA_USEC_PER_SEC;
// The whole buffer between the mixer and the sink, and the size of one refill: a start
// or a volume step is heard within about this time.
constexpr pa_usec_t TargetLatencyUs = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t RefillUs = 10 * PA_USEC_PER_MSEC;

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

// The thread that runs every callback of one backend. Shared by the backend and its
// connections, so it stops only after the last of them has gone.
class MainLoop {
public:
    static std::shared_ptr<MainLoop> start() { // [gui]
        pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
        if (!loop) return nullptr;
        pa_threaded_mainloop_set_name(loop, "rondelia-pulse");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            return nullptr;
        }
        // Run once on the loop's own thread; an event the loop never ran goes with the loop.
        pa_threaded_mainloop_lock(loop);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        api->defer_new(api, &MainLoop::askForRealTime, nullptr);
        pa_threaded_mainloop_unlock(loop);
        return std::shared_ptr<MainLoop>(new MainLoop(loop));
    }
    ~MainLoop() { // [gui] never from the loop's own thread
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    pa_threaded_mainloop* get() const { return m_loop; } // [any]

private:
    explicit MainLoop(pa_threaded_mainloop* loop) : m_loop(loop) {}

    // [audio] This thread mixes every device. Audio programs run such a thread with
    // real-time scheduling so that a busy machine (a build, a browser) cannot delay a
    // refill into a dropout on air. Just below PulseAudio's own threads (5 by default).
    // Where the user has no right to it, the thread stays as it was.
    static void askForRealTime(pa_mainloop_api* api, pa_defer_event* event, void*) {
        api->defer_free(event);
        sched_param param{};
        param.sched_priority = RealTimePriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    static constexpr int RealTimePriority = 4;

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
        return waitUntil(loop(), m_context, ServerTimeoutUs,
                         [this] {
                             const pa_context_state_t state = pa_context_get_state(m_context);
                             return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                         }) &&
               pa_context_get_state(m_context) == PA_CONTEXT_READY;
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
};

// A playback stream on one sink that asks its target for every buffer the server wants.
class PulseStream final : public OutputStream {
public:
    PulseStream(std::shared_ptr<Connection> connection, RenderTarget& target)
        : m_connection(std::move(connection)), m_target(target) {}

    // [gui] Stops the render calls before it returns, whatever state the stream is in.
    ~PulseStream() override {
        if (!m_stream) return;
        LoopLock lock(m_connection->loop());
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // [gui] Connects to sink `sink` with its channel map `map` and waits until the stream
    // plays. Returns one of the library's error codes.
    int start(const std::string& sink, int sampleRate, const pa_channel_map& map) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), map.channels};
        LoopLock lock(m_connection->loop());
        pa_proplist* properties = pa_proplist_new();
        // Not "music": role-based policies would cork or duck that for a phone call.
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        m_stream = pa_stream_new_with_proplist(m_connection->context(), "Rondelia output", &spec,
                                               &map, properties);
        pa_proplist_free(properties);
        if (!m_stream) return ErrorDriver;
        m_channels = map.channels;
        m_frameBytes = pa_frame_size(&spec);
        pa_stream_set_state_callback(m_stream, onState, this);
        pa_stream_set_write_callback(m_stream, onWrite, this);

        pa_buffer_attr buffer;
        buffer.maxlength = std::uint32_t(-1);
        buffer.tlength = std::uint32_t(pa_usec_to_bytes(TargetLatencyUs, &spec));
        buffer.minreq = std::uint32_t(pa_usec_to_bytes(RefillUs, &spec));
        // No prebuffering: playback starts with the first write and never pauses on an
        // underrun, the device keeps running whatever happens to the mix.
        buffer.prebuf = 0;
        buffer.fragsize = std::uint32_t(-1);
        // Our channels land on exactly the sink's channels. The stream is not moved to
        // another sink when its own goes away: the operator chose this device.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS |
                              PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(m_stream, sink.c_str(), &buffer, flags, nullptr, nullptr) <
            0)
            return ErrorDriver;
        waitUntil(m_connection->loop(), m_connection->context(), ServerTimeoutUs,
                  [this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) return ErrorOk;
        return pa_context_errno(m_connection->context()) == PA_ERR_NOENTITY ? ErrorDevice
                                                                            : ErrorDriver;
    }

private:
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
            const std::size_t written = frames * self->m_frameBytes;
            if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= written;
        }
    }

    std::shared_ptr<Connection> m_connection;
    RenderTarget& m_target;        // [audio] called with the loop locked
    pa_stream* m_stream = nullptr; // used with the loop locked
    int m_channels = 0;            // set before the stream connects
    std::size_t m_frameBytes = 0;  // set before the stream connects
};

class PulseBackend final : public Backend {
public:
    PulseBackend() : m_loop(MainLoop::start()) {}
    ~PulseBackend() override {
        // Streams still open keep the connection and the loop alive.
        m_connection.reset();
    }

    std::vector<DeviceInfo> enumerate() override { // [gui]
        const std::shared_ptr<Connection> connection = this->connection();
        if (!connection) return {};
        return connection->sinks();
    }

    std::unique_ptr<OutputStream> open(const DeviceInfo& device, int sampleRate,
                                       RenderTarget& target, int& error) override { // [gui]
        const pa_sample_spec probe{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
        if (sampleRate <= 0 || !pa_sample_spec_valid(&probe)) {
            error = ErrorFrequency;
            return nullptr;
        }
        std::shared_ptr<Connection> connection = this->connection();
        if (!connection) {
            error = ErrorDriver;
            return nullptr;
        }
        pa_channel_map map;
        error = connection->sinkChannelMap(device.id, map);
        if (error != ErrorOk) return nullptr;
        auto stream = std::make_unique<PulseStream>(std::move(connection), target);
        error = stream->start(device.id, sampleRate, map);
        if (error != ErrorOk) return nullptr;
        return stream;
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
};

} // namespace

std::unique_ptr<Backend> makePulseBackend() {
    return std::make_unique<PulseBackend>();
}

} // namespace rondelia::audio
