// The PulseAudio backend against a real server of the test's own with null sinks, whose
// monitors are recorded back to see which channels the sound landed on.

#include "pulse_backend.h"

#include "bass.h"
#include "output_checks.h"
#include "pulse_server.h"
#include "stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <linux/capability.h>
#include <numbers>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace rondelia::audio {
namespace {

namespace rt = rondelia::testing;
using rt::decibels;
using rt::eventually;
using rt::Level;
using rt::StderrCapture;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using P = ChannelPosition;

// One sink of every kind the engine meets: plain stereo (at another rate and in 16 bits, so
// the server converts), 5.1, a pro-audio interface's aux channels, and mono.
const rt::NullSink Stereo{"studio_stereo", "Studio Stereo", "front-left,front-right", 44100,
                          "s16le"};
const rt::NullSink Surround{"studio_surround", "Studio Surround 5.1",
                            "front-left,front-right,rear-left,rear-right,front-center,lfe"};
const rt::NullSink Aux{"studio_aux", "Studio Aux", "side-left,side-right,aux0,aux1"};
const rt::NullSink Mono{"studio_mono", "Studio Mono", "mono"};

constexpr int StreamRate = 48000;

// The backend's open in the form these tests were written for: the stream, or null and
// the error code.
std::unique_ptr<OutputStream> openOn(Backend& backend, const DeviceInfo& device, int rate,
                                     RenderTarget& target, int& error) {
    auto opened = backend.open(device, rate, target);
    error = opened ? ErrorOk : opened.error();
    return opened ? std::move(*opened) : nullptr;
}
constexpr float Amplitude = 0.5f;
const double ToneRms = Amplitude / std::sqrt(2.0);

// A sine on the chosen channels and silence on the others; counts what it is asked for.
class ToneTarget final : public RenderTarget {
public:
    ToneTarget(int rate, std::initializer_list<std::pair<int, double>> tones) : m_rate(rate) {
        for (const auto& [channel, hz] : tones) m_hz.at(std::size_t(channel)) = hz;
    }

    void render(float* out, std::size_t frames, int channels) noexcept override { // [audio]
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep never = 0;
        if (m_calls == 0) m_firstCall.compare_exchange_strong(never, now);
        if (m_calls == 1) m_secondCall.compare_exchange_strong(never, now);
        for (std::size_t f = 0; f < frames; ++f) {
            const double t = double(m_position + std::int64_t(f)) / m_rate;
            for (int c = 0; c < channels; ++c) {
                const double hz = c < int(m_hz.size()) ? m_hz[std::size_t(c)] : 0.0;
                out[f * std::size_t(channels) + std::size_t(c)] =
                    hz > 0 ? Amplitude * float(std::sin(2 * std::numbers::pi * hz * t)) : 0.0f;
            }
        }
        m_position += std::int64_t(frames);
        m_channels = channels;
        m_policy = sched_getscheduler(0);
        m_frames += std::int64_t(frames);
        ++m_calls;
    }

    long calls() const { return m_calls; }           // [any]
    std::int64_t frames() const { return m_frames; } // [any]
    int channels() const { return m_channels; }      // [any]
    int policy() const { return m_policy; }          // [any] of the rendering thread
    // The first call fills the server's buffer; the second comes once the sink plays.
    Clock::time_point firstCall() const { // [any]
        return Clock::time_point(Clock::duration(m_firstCall.load()));
    }
    Clock::time_point secondCall() const { // [any]
        return Clock::time_point(Clock::duration(m_secondCall.load()));
    }

private:
    const int m_rate;
    std::array<double, 32> m_hz{}; // 0: silence
    std::int64_t m_position = 0;   // [audio]
    std::atomic<long> m_calls{0};
    std::atomic<std::int64_t> m_frames{0};
    std::atomic<int> m_channels{0};
    std::atomic<int> m_policy{-1};
    std::atomic<Clock::rep> m_firstCall{0};
    std::atomic<Clock::rep> m_secondCall{0};
};

// Silence, with the pace of the calls measured on the rendering thread itself, to tell the
// stream's own underflows from the machine's. The sink asks for audio only as it plays, so
// a stall anywhere between the sink and the writer (the server's threads, ours, the
// machine) shows in the pace: the writer falls behind the sink's clock. A stall before the
// first call the sink made shows only as the catching up after it, when the server asks
// for all it missed. An underflow is the machine's when such a stall comes within a few
// calls of it, either side: the server's word of it and the late call travel separately.
// (Catching up later is no sign: any underflow, the stream's own too, is followed by it.)
// A test double may also stall on purpose, which the program never does.
class PacedTarget final : public RenderTarget {
public:
    explicit PacedTarget(int rate) : m_rate(rate) {}

    // [test] The stream whose underflows this target explains, once it is open.
    void watch(const OutputStream* stream) { m_stream.store(stream); }
    // [test] The next render call returns `ms` late; 0 cancels.
    void stallOnce(int ms) { m_stallOnceMs.store(ms); }
    // [test] From now on, a render call returns `ms` late each time `audioMs` more of audio
    // has been asked for (by audio, not by calls: a refill's size follows the buffer); 0
    // ends it.
    void stallEvery(int audioMs, int ms) {
        m_stallEveryMs.store(ms);
        m_stallPeriodMs.store(audioMs);
    }

    void render(float* out, std::size_t frames, int channels) noexcept override { // [audio]
        const Clock::time_point now = Clock::now();
        const long call = m_calls.load();
        if (call == 1) m_origin = now; // the first call only fills; this one the sink asked for
        const OutputStream* stream = m_stream.load();
        bool disturbed = call >= 1 && pace(now, call);
        // The sink asks for what it misses: more than the whole buffer on its first calls
        // means it started playing well before it asked. The server rounds the buffer up a
        // little (20.5 ms granted for 20 ms asked).
        if (call >= 1 && call <= 1 + RecentCalls && stream &&
            double(frames) > (double(stream->targetLatencyUs()) / 1000 + 2) * m_rate / 1000)
            disturbed = true;
        account(call, stream ? stream->underflows() : 0, disturbed);
        std::fill(out, out + frames * std::size_t(channels), 0.0f);
        if (call >= 1) m_pacedFrames += std::int64_t(frames);
        if (call == 0) prctl(PR_GET_NAME, m_threadName.data()); // published by m_calls
        m_calls.store(call + 1);
        const std::int64_t periodFrames = std::int64_t(m_stallPeriodMs.load()) * m_rate / 1000;
        int everyMs = 0;
        if (periodFrames <= 0) {
            m_nextStallFrame = -1;
        } else if (m_nextStallFrame < 0) {
            m_nextStallFrame = m_pacedFrames + periodFrames;
        } else if (m_pacedFrames >= m_nextStallFrame) {
            everyMs = m_stallEveryMs.load();
            m_nextStallFrame = m_pacedFrames + periodFrames;
        }
        const int stallMs = std::max(m_stallOnceMs.exchange(0), everyMs);
        if (stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
    }

    long calls() const { return m_calls.load(); } // [any]
    // [test] Once the stream is closed: underflows with a disturbance of the pace near them,
    // and those without.
    std::uint64_t explained() const { return m_explained; }
    std::uint64_t unexplained() const { return m_unexplained + m_pending; }
    long disturbances() const { return m_disturbances; }
    double worstDisturbanceMs() const { return m_worstMs; }
    // [test] Once the stream is closed: where the first unexplained underflow was seen.
    std::string firstUnexplained() const {
        if (m_firstUnexplainedCall < 0 && m_pending == 0) return "none";
        const long call = m_firstUnexplainedCall >= 0 ? m_firstUnexplainedCall : m_pendingCall;
        std::ostringstream text;
        text << "call " << call << "; disturbances at calls:";
        for (long i = 0; i < std::min(m_disturbances, long(m_disturbedCalls.size())); ++i)
            text << ' ' << m_disturbedCalls[std::size_t(i)];
        return text.str();
    }
    std::string renderThreadName() const { // [any] once calls() > 0
        return m_threadName.data();
    }

private:
    // [audio] Lag: wall time since the origin less the audio written since. Whether it is
    // FallLimitMs above its least over the last calls, or, just after the origin, that much
    // below the origin's.
    bool pace(Clock::time_point now, long call) {
        const double lagMs = std::chrono::duration<double, std::milli>(now - m_origin).count() -
                             1000.0 * double(m_pacedFrames) / m_rate;
        double leastMs = lagMs;
        const long history = std::min<long>(call - 1, long(m_lagsMs.size()));
        for (long i = 1; i <= history; ++i)
            leastMs = std::min(leastMs, m_lagsMs[std::size_t(call - i) % m_lagsMs.size()]);
        m_lagsMs[std::size_t(call) % m_lagsMs.size()] = lagMs;
        const double behindMs = lagMs - leastMs;
        const double lateStartMs = call <= 1 + RecentCalls ? -lagMs : 0.0;
        m_worstMs = std::max({m_worstMs, behindMs, lateStartMs});
        return behindMs >= FallLimitMs || lateStartMs >= FallLimitMs;
    }

    // [audio]
    void account(long call, std::uint64_t underflows, bool disturbed) {
        if (disturbed) {
            if (call - m_lastDisturbedCall > 1) {
                ++m_disturbances;
                if (m_disturbances <= long(m_disturbedCalls.size()))
                    m_disturbedCalls[std::size_t(m_disturbances - 1)] = call;
            }
            m_lastDisturbedCall = call;
            m_explained += m_pending;
            m_pending = 0;
        }
        if (m_pending > 0 && call - m_pendingCall > RecentCalls) {
            if (m_firstUnexplainedCall < 0) m_firstUnexplainedCall = m_pendingCall;
            m_unexplained += m_pending;
            m_pending = 0;
        }
        if (underflows == m_underflowsSeen) return;
        const std::uint64_t count = underflows - m_underflowsSeen;
        m_underflowsSeen = underflows;
        if (call >= 1 && call - m_lastDisturbedCall <= RecentCalls) {
            m_explained += count;
        } else {
            if (m_pending == 0) m_pendingCall = call;
            m_pending += count;
        }
    }

    // When the server asks for a refill the buffer still holds 25 ms (47 ms less one 22 ms
    // refill): a writer behind by less cannot have emptied it. Keeping pace, writers here
    // strayed by at most 9 ms (the server's chunks to a converted sink vary).
    static constexpr double FallLimitMs = 25.0;
    // The server's word of an underflow came up to three calls from the late call.
    static constexpr long RecentCalls = 5;

    const int m_rate;
    std::atomic<const OutputStream*> m_stream{nullptr};
    std::atomic<int> m_stallOnceMs{0};
    std::atomic<int> m_stallPeriodMs{0};
    std::int64_t m_nextStallFrame = -1; // [audio] where the next stall comes, -1: none
    std::atomic<int> m_stallEveryMs{0};
    std::atomic<long> m_calls{0};
    std::array<char, 16> m_threadName{}; // written once, before the first count
    // [audio], read by the test once the stream is closed
    Clock::time_point m_origin{};
    std::int64_t m_pacedFrames = 0;
    std::array<double, 32> m_lagsMs{};
    double m_worstMs = 0;
    long m_lastDisturbedCall = -1000;
    long m_disturbances = 0;
    std::array<long, 16> m_disturbedCalls{}; // the first ones
    std::uint64_t m_underflowsSeen = 0;
    std::uint64_t m_explained = 0;
    std::uint64_t m_unexplained = 0;
    std::uint64_t m_pending = 0; // seen at m_pendingCall, not yet explained
    long m_pendingCall = 0;
    long m_firstUnexplainedCall = -1;
};

// The target is no longer called: its count holds still for 200 ms, within `timeout`.
bool stopsCalling(const ToneTarget& target, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const long before = target.calls();
        std::this_thread::sleep_for(200ms);
        if (target.calls() == before) return true;
    }
    return false;
}

// The level of `channel` over whole 100 ms blocks after the first 100 ms of `samples`
// (the recording's start may hold what played before the stream).
Level measure(const std::vector<float>& samples, int channels, int channel, int rate, double hz) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t block = std::size_t(rate / 10);
    return rt::measureLevel(samples, channels, channel, rate, hz, block,
                            (frames - block) / block * block);
}

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::PulseServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed (scripts/deps.sh test installs it)";
        // RONDELIA_SOUND_SERVER=pipewire runs the same tests on PipeWire's PulseAudio service.
        const char* choice = std::getenv("RONDELIA_SOUND_SERVER");
        const auto kind = choice && std::string(choice) == "pipewire"
                              ? rt::PulseServer::Kind::PipeWire
                              : rt::PulseServer::Kind::PulseAudio;
        m_server =
            std::make_unique<rt::PulseServer>(std::vector{Stereo, Surround, Aux, Mono}, kind);
        ASSERT_TRUE(m_server->running()) << m_server->error();
        m_server->useForClients();
        m_backend = makePulseBackend();
    }

    DeviceInfo device(const std::string& id) {
        for (DeviceInfo& d : m_backend->enumerate())
            if (d.id == id) return d;
        ADD_FAILURE() << "no device " << id;
        return {};
    }

    std::unique_ptr<rt::PulseServer> m_server;
    std::unique_ptr<Backend> m_backend;
};

TEST_F(PulseBackendTest, ListsEverySinkWithItsDescriptionAndChannelMap) {
    const struct {
        const rt::NullSink& sink;
        std::vector<ChannelPosition> channels;
    } expected[] = {
        {Stereo, {P::FrontLeft, P::FrontRight}},
        {Surround,
         {P::FrontLeft, P::FrontRight, P::RearLeft, P::RearRight, P::FrontCenter, P::Lfe}},
        {Aux, {P::SideLeft, P::SideRight, P::Other, P::Other}},
        {Mono, {P::Other}},
    };
    const std::vector<DeviceInfo> devices = m_backend->enumerate();
    EXPECT_EQ(devices.size(), std::size(expected)) << "sinks only, no monitor sources";
    for (const auto& e : expected) {
        SCOPED_TRACE(e.sink.name);
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const DeviceInfo& d) { return d.id == e.sink.name; });
        ASSERT_NE(found, devices.end());
        EXPECT_EQ(found->description, e.sink.description);
        EXPECT_EQ(found->channels, e.channels);
    }
}

TEST_F(PulseBackendTest, PlaysOnExactlyTheChannelsItWrites) {
    const struct {
        const rt::NullSink& sink;
        std::initializer_list<std::pair<int, double>> tones; // channel, Hz
    } cases[] = {
        {Surround, {{2, 1000.0}, {3, 1500.0}}}, // rear pair, left and right told apart
        {Stereo, {{1, 1000.0}}},                // right only, through rate conversion
        {Aux, {{2, 1000.0}}},                   // a channel without a speaker position
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sink.name);
        ToneTarget target(StreamRate, c.tones);
        int error = -1;
        const auto opened = Clock::now();
        auto stream = openOn(*m_backend, device(c.sink.name), StreamRate, target, error);
        ASSERT_NE(stream, nullptr) << "error " << error;
        EXPECT_EQ(error, ErrorOk);
        ASSERT_TRUE(eventually([&] { return target.frames() >= StreamRate / 5; }, 5s));
        EXPECT_EQ(target.channels(), c.sink.channels());
        const auto ms = [opened](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - opened).count();
        };
        std::cout << "[ latency  ] " << c.sink.name << ": first render " << ms(target.firstCall())
                  << " ms after open(), next one (the sink plays) " << ms(target.secondCall())
                  << " ms\n";

        // A recording during which the output dropped out (the machine stalled the sound
        // path, see the pace tests below) has stretches of silence and measures the machine,
        // not the channels: record again, and measure the last one whatever it holds.
        std::vector<float> recorded;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const std::uint64_t underflows = stream->underflows();
            std::string recordError;
            recorded =
                rt::recordMonitor(c.sink, std::size_t(c.sink.rate) * 6 / 10, 10s, recordError);
            ASSERT_FALSE(recorded.empty()) << recordError;
            if (stream->underflows() == underflows) break;
            std::cout << "[ dropout  ] " << c.sink.name << ": during recording " << attempt << "\n";
        }
        for (int channel = 0; channel < c.sink.channels(); ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            double hz = 0;
            for (const auto& [toneChannel, toneHz] : c.tones)
                if (toneChannel == channel) hz = toneHz;
            const Level level =
                measure(recorded, c.sink.channels(), channel, c.sink.rate, hz > 0 ? hz : 1000.0);
            if (hz > 0) {
                EXPECT_NEAR(decibels(level.rms, ToneRms), 0.0, 1.0);
                EXPECT_NEAR(decibels(level.toneRms, ToneRms), 0.0, 1.0) << "not its own tone";
            } else {
                EXPECT_LT(level.rms, 1e-4) << "sound on a channel that was given silence";
            }
        }
    }
}

// Whether this process may give a thread real-time scheduling (root, or a real-time
// limit as audio users get), tried on a thread of its own.
bool realTimeAllowed() {
    bool allowed = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return allowed;
}

TEST_F(PulseBackendTest, RendersOnARealTimeThreadWhereTheSystemAllowsIt) {
    const int expected = realTimeAllowed() ? SCHED_FIFO : SCHED_OTHER;
    ToneTarget target(StreamRate, {});
    int error = -1;
    auto stream = openOn(*m_backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    ASSERT_TRUE(eventually([&] { return target.calls() > 1; }, 5s));
    EXPECT_EQ(target.policy(), expected)
        << (expected == SCHED_FIFO ? "real time was allowed but not taken"
                                   : "real time was taken where it is not allowed");
}

TEST_F(PulseBackendTest, RefusesWhatItCannotOpen) {
    const DeviceInfo surround = device(Surround.name);
    DeviceInfo missing = surround;
    missing.id = "no_such_sink";
    const struct {
        const char* what;
        const DeviceInfo& device;
        int rate;
        int error;
    } cases[] = {
        {"unknown sink", missing, StreamRate, ErrorDevice},
        {"rate 0", surround, 0, ErrorFrequency},
        {"negative rate", surround, -48000, ErrorFrequency},
        {"rate beyond the server's range", surround, 10'000'000, ErrorFrequency},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToneTarget target(StreamRate, {});
        int error = ErrorOk;
        EXPECT_EQ(openOn(*m_backend, c.device, c.rate, target, error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(target.calls(), 0);
    }
}

TEST_F(PulseBackendTest, StreamOutlivesItsBackendAndStopsRenderingWhenDestroyed) {
    ToneTarget target(StreamRate, {{0, 1000.0}});
    int error = -1;
    auto stream = openOn(*m_backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    // Past the first call, which only fills the buffer: an idle null sink takes up to 2 s
    // before it plays and asks for more.
    ASSERT_TRUE(eventually([&] { return target.calls() > 3; }, 5s));

    m_backend.reset();
    const long afterBackend = target.calls();
    EXPECT_TRUE(eventually([&] { return target.calls() > afterBackend + 5; }, 2s))
        << "the stream stopped with its backend";

    stream.reset();
    const long afterStream = target.calls();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(target.calls(), afterStream) << "render called after the stream was destroyed";
}

TEST_F(PulseBackendTest, SinkThatGoesAwayStopsOnlyItsOwnStream) {
    ToneTarget surroundTarget(StreamRate, {{0, 1000.0}});
    ToneTarget stereoTarget(StreamRate, {{0, 1000.0}});
    const DeviceInfo surround = device(Surround.name);
    int error = -1;
    auto surroundStream = openOn(*m_backend, surround, StreamRate, surroundTarget, error);
    ASSERT_NE(surroundStream, nullptr) << "error " << error;
    auto stereoStream = openOn(*m_backend, device(Stereo.name), StreamRate, stereoTarget, error);
    ASSERT_NE(stereoStream, nullptr) << "error " << error;
    // Both past their first call, so both sinks play.
    ASSERT_TRUE(
        eventually([&] { return surroundTarget.calls() > 3 && stereoTarget.calls() > 3; }, 5s));

    ASSERT_TRUE(m_server->unloadSink(Surround.name));
    EXPECT_TRUE(stopsCalling(surroundTarget, 5s));

    const long stereoCalls = stereoTarget.calls();
    EXPECT_TRUE(eventually([&] { return stereoTarget.calls() > stereoCalls + 5; }, 2s));
    std::string recordError;
    const std::vector<float> recorded =
        rt::recordMonitor(Stereo, std::size_t(Stereo.rate) * 6 / 10, 10s, recordError);
    ASSERT_FALSE(recorded.empty()) << recordError;
    EXPECT_NEAR(decibels(measure(recorded, 2, 0, Stereo.rate, 1000.0).toneRms, ToneRms), 0.0, 1.0);

    const auto destroying = Clock::now();
    surroundStream.reset();
    EXPECT_LT(Clock::now() - destroying, 1s);

    EXPECT_EQ(m_backend->enumerate().size(), 3u);
    ToneTarget again(StreamRate, {});
    EXPECT_EQ(openOn(*m_backend, surround, StreamRate, again, error), nullptr);
    EXPECT_EQ(error, ErrorDevice);
    EXPECT_GT(stereoTarget.calls(), stereoCalls);
}

TEST_F(PulseBackendTest, ServerThatRestartsIsFoundAgain) {
    ToneTarget before(StreamRate, {});
    int error = -1;
    auto oldStream = openOn(*m_backend, device(Stereo.name), StreamRate, before, error);
    ASSERT_NE(oldStream, nullptr) << "error " << error;
    ASSERT_TRUE(eventually([&] { return before.calls() > 0; }, 5s));

    m_server.reset();
    EXPECT_TRUE(stopsCalling(before, 5s));
    EXPECT_TRUE(m_backend->enumerate().empty());

    m_server = std::make_unique<rt::PulseServer>(std::vector{Stereo, Surround, Aux, Mono});
    ASSERT_TRUE(m_server->running()) << m_server->error();
    m_server->useForClients();
    EXPECT_EQ(m_backend->enumerate().size(), 4u);
    ToneTarget after(StreamRate, {});
    auto newStream = openOn(*m_backend, device(Surround.name), StreamRate, after, error);
    ASSERT_NE(newStream, nullptr) << "error " << error;
    EXPECT_TRUE(eventually([&] { return after.calls() > 3; }, 5s));

    const auto destroying = Clock::now();
    oldStream.reset();
    EXPECT_LT(Clock::now() - destroying, 1s);
    const long afterCalls = after.calls();
    EXPECT_TRUE(eventually([&] { return after.calls() > afterCalls + 5; }, 2s));
}

// How many threads of this process carry `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// Waits until the stream's buffer has not grown for `quiet`, so that the next underflow may
// grow it; false after `timeout`.
bool bufferSteadyFor(const OutputStream& stream, Clock::duration quiet, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::uint64_t latency = stream.targetLatencyUs();
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
        if (stream.targetLatencyUs() != latency) {
            latency = stream.targetLatencyUs();
            since = Clock::now();
        }
    }
    return true;
}

// Measured with the pace target on this machine (two cores, other builds, benchmarks and
// their real-time threads running beside), some 40 streams of 3 s: a writer that keeps
// pace falls behind by at most 9 ms, the machine stalls the sound path for 60 to 370 ms as
// often as every second, and each underflow came within a few calls after such a stall (a
// stall is reported as up to three). So only an underflow that no stall preceded is the
// stream's own, and there must be none, from the very start of the stream.
// The server itself may also be starved by the rest of the machine while the writer keeps
// pace: seen in the ThreadSanitizer build with another test running beside it, an underflow
// at the fourth call with no writer more than 8 ms off pace. So the test is run up to three
// times and one run must be clean; a stream that underflows of its own does so every time.
TEST_F(PulseBackendTest, CountsNoUnderflowOfItsOwnWhileTheWriterKeepsPace) {
    // One the server converts (44.1 kHz, 16 bits) and one it takes as it is.
    const rt::NullSink* sinks[] = {&Stereo, &Mono};
    std::string failures;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::vector<std::unique_ptr<PacedTarget>> targets;
        std::vector<std::unique_ptr<OutputStream>> streams;
        for (const rt::NullSink* sink : sinks) {
            targets.push_back(std::make_unique<PacedTarget>(StreamRate));
            int error = -1;
            streams.push_back(
                openOn(*m_backend, device(sink->name), StreamRate, *targets.back(), error));
            ASSERT_NE(streams.back(), nullptr) << "error " << error;
            targets.back()->watch(streams.back().get());
        }
        ASSERT_TRUE(eventually(
            [&] {
                return std::all_of(targets.begin(), targets.end(),
                                   [](const auto& target) { return target->calls() > 3; });
            },
            5s));
        std::this_thread::sleep_for(2s);
        streams.clear();
        bool clean = true;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const PacedTarget& target = *targets[i];
            std::cout << "[ pace     ] attempt " << attempt << ", " << sinks[i]->name << ": "
                      << target.calls() << " calls, " << target.disturbances() << " stalls, "
                      << target.explained() << " underflows near them, " << target.unexplained()
                      << " without, worst " << target.worstDisturbanceMs() << " ms off pace\n";
            if (target.unexplained() == 0) continue;
            clean = false;
            failures += "\n  attempt " + std::to_string(attempt) + ", " + sinks[i]->name +
                        ": first at " + target.firstUnexplained();
        }
        if (clean) return;
    }
    ADD_FAILURE() << "underflows with the writer on pace in every attempt:" << failures;
}

// The buffer's steps after underflows, in milliseconds.
const std::vector<std::uint64_t> kLatencyLadderMs = {47, 60, 80, 120, 160, 200};

std::uint64_t nextLatencyUs(std::uint64_t us) {
    for (std::uint64_t ms : kLatencyLadderMs)
        if (ms * 1000 > us) return ms * 1000;
    return kLatencyLadderMs.back() * 1000;
}

std::uint64_t previousLatencyUs(std::uint64_t us) {
    std::uint64_t previous = kLatencyLadderMs.front() * 1000;
    for (std::uint64_t ms : kLatencyLadderMs)
        if (ms * 1000 < us) previous = ms * 1000;
    return previous;
}

std::size_t stepsTo(std::uint64_t us) {
    std::size_t steps = 0;
    while (kLatencyLadderMs[steps] * 1000 < us) ++steps;
    return steps;
}

TEST_F(PulseBackendTest, CountsAStallAndBuffersOneStepMoreForAWholeBurst) {
    const StderrCapture stderrText;
    PacedTarget target(StreamRate);
    int error = -1;
    auto stream = openOn(*m_backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    EXPECT_EQ(stream->targetLatencyUs(), 47000u);
    target.watch(stream.get());
    ASSERT_TRUE(eventually([&] { return target.calls() > 3; }, 5s));
    // The machine may have stalled the stream already (see above) and raised its buffer:
    // start from a buffer that has not grown for over a second, so the next underflow may.
    ASSERT_TRUE(bufferSteadyFor(*stream, 1100ms, 10s));
    const std::uint64_t before = stream->targetLatencyUs();
    ASSERT_LT(before, 80000u);

    const std::uint64_t underflows = stream->underflows();
    target.stallOnce(100); // longer than the whole buffer
    ASSERT_TRUE(eventually([&] { return stream->underflows() > underflows; }, 2s));
    const std::uint64_t next = nextLatencyUs(before);
    EXPECT_TRUE(eventually([&] { return stream->targetLatencyUs() == next; }, 1s))
        << "buffer " << stream->targetLatencyUs() << " us";

    // A stall is reported as up to three underflows within a millisecond: let them all in.
    std::this_thread::sleep_for(200ms);
    const std::uint64_t afterFirst = stream->underflows();
    target.stallOnce(100); // well within a second of the step: the same burst
    ASSERT_TRUE(eventually([&] { return stream->underflows() > afterFirst; }, 2s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stream->targetLatencyUs(), next);

    const std::string raised = "rondelia: output studio_stereo: underflow; buffering raised to " +
                               std::to_string(next / 1000) + " ms";
    EXPECT_TRUE(eventually([&] { return !stderrText.lines(raised).empty(); }, 2s));
    EXPECT_TRUE(eventually(
        [&] { return !stderrText.lines("rondelia: output studio_stereo: dropout; ").empty(); },
        2s));
    EXPECT_EQ(stderrText.lines("buffering raised").size(), stepsTo(stream->targetLatencyUs()))
        << "one line for each step";
}

// A raised buffer delays every start by as much, so it comes down again, one step for each
// stretch without an underflow; each step is said. (The stretch is 30 s in the program;
// this backend waits 1.5 s.)
TEST_F(PulseBackendTest, BufferComesBackDownAStepAtATimeOnceTheOutputIsSteady) {
    const StderrCapture stderrText;
    const std::unique_ptr<Backend> backend = makePulseBackend(1500ms);
    PacedTarget target(StreamRate);
    int error = -1;
    auto stream = openOn(*backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    target.watch(stream.get());
    ASSERT_TRUE(eventually([&] { return target.calls() > 3; }, 5s));

    // Two stalls longer than the buffer, over a second apart: at least two steps up.
    for (int stall = 0; stall < 2; ++stall) {
        ASSERT_TRUE(bufferSteadyFor(*stream, 1100ms, 10s));
        const std::uint64_t underflows = stream->underflows();
        target.stallOnce(100);
        ASSERT_TRUE(eventually([&] { return stream->underflows() > underflows; }, 2s));
    }
    ASSERT_TRUE(eventually([&] { return stream->targetLatencyUs() >= 60000u; }, 2s))
        << "buffer " << stream->targetLatencyUs() << " us";

    // Then steady: a step down comes after a steady stretch, never sooner. The machine may
    // stall the sound path meanwhile (see above), which sends the buffer up again and starts
    // the stretch over; the test waits for two steps down, or one to 47 ms, all the same.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> steps{
        {stream->targetLatencyUs(), Clock::now()}};
    const auto stepsDown = [&] {
        std::size_t down = 0;
        for (std::size_t i = 1; i < steps.size(); ++i)
            if (steps[i].first < steps[i - 1].first) ++down;
        return down;
    };
    const auto deadline = Clock::now() + 30s;
    while (stepsDown() < 2 && steps.back().first != 47000u && Clock::now() < deadline) {
        if (const std::uint64_t latency = stream->targetLatencyUs(); latency != steps.back().first)
            steps.push_back({latency, Clock::now()});
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(stepsDown(), 1u) << "no step down in 30 s";
    std::vector<std::string> lowered;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].first > steps[i - 1].first) continue; // raised by a stall of the machine
        EXPECT_EQ(steps[i].first, previousLatencyUs(steps[i - 1].first));
        EXPECT_GE(steps[i].second - steps[i - 1].second, 1500ms - 250ms) // the poller's lag
            << "down to " << steps[i].first << " us too soon";
        lowered.push_back("rondelia: output studio_stereo: steady again; buffering lowered to " +
                          std::to_string(steps[i].first / 1000) + " ms");
    }
    EXPECT_TRUE(eventually(
        [&] { return stderrText.lines("buffering lowered").size() >= lowered.size(); }, 2s));
    EXPECT_EQ(stderrText.lines("buffering lowered"), lowered);
}

// A writer that is late for longer than the buffer stays one dropout however long it
// lasts: the server says so when the buffer runs dry, not again until it has held audio. So
// a machine that keeps being busy is a writer that keeps stalling and catching up.
TEST_F(PulseBackendTest, WriterThatKeepsStallingGetsOneStepASecondUpTo200Ms) {
    const StderrCapture stderrText;
    PacedTarget target(StreamRate);
    int error = -1;
    const auto opened = Clock::now();
    auto stream = openOn(*m_backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    ASSERT_TRUE(eventually([&] { return target.calls() > 3; }, 5s));

    // Longer than the largest buffer, about twice a second: each stall's 300 ms are asked
    // for at once after it, and the buffer then holds audio for 200 ms before the next, so
    // that each stall is an underflow of its own.
    target.stallEvery(500, 300);
    std::vector<std::pair<std::uint64_t, Clock::time_point>> steps{
        {stream->targetLatencyUs(), Clock::now()}};
    const auto stallingFrom = Clock::now();
    while (steps.back().first < 200000 && Clock::now() - stallingFrom < 20s) {
        if (const std::uint64_t latency = stream->targetLatencyUs(); latency != steps.back().first)
            steps.push_back({latency, Clock::now()});
        std::this_thread::sleep_for(1ms);
    }
    target.stallEvery(0, 0);
    std::this_thread::sleep_for(300ms); // the last stall's underflows are in
    const std::uint64_t atCap = stream->underflows();
    const auto capped = Clock::now();
    // Past the cap a stall longer than the whole buffer is still a dropout: counted, and
    // the buffer stays where it is.
    target.stallOnce(400);
    eventually([&] { return stream->underflows() > atCap; }, 3s);
    std::this_thread::sleep_for(1200ms);
    const std::uint64_t afterCap = stream->underflows();
    const std::uint64_t latencyAfterCap = stream->targetLatencyUs();
    target.stallEvery(0, 0);
    // Stopped before any assertion can end the test: the stream's destruction waits for
    // the loop, which a stalling target keeps busy.

    ASSERT_EQ(steps.back().first, 200000u) << "after 20 s";
    // The poller sees a step as late as the machine delays it: stalls of up to 180 ms were
    // measured here, so a step may seem that much closer to the one before it.
    constexpr auto SeenLate = 250ms;
    const std::vector<std::uint64_t>& ladderMs = kLatencyLadderMs;
    ASSERT_EQ(steps.size(), ladderMs.size());
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE("step to " + std::to_string(steps[i].first));
        EXPECT_EQ(steps[i].first, ladderMs[i] * 1000);
        if (i > 1) {
            EXPECT_GE(steps[i].second - steps[i - 1].second, 1s - SeenLate);
        }
    }
    EXPECT_EQ(latencyAfterCap, 200000u);
    EXPECT_GT(afterCap, atCap) << "no stall in the " << (Clock::now() - capped) / 1ms
                               << " ms after the cap";

    // Every step said once, the machine's stalls before ours included.
    std::vector<std::string> expectedLines;
    for (std::size_t i = 1; i < ladderMs.size(); ++i)
        expectedLines.push_back("rondelia: output studio_stereo: underflow; buffering raised to " +
                                std::to_string(ladderMs[i]) + " ms");
    EXPECT_TRUE(eventually(
        [&] { return stderrText.lines("buffering raised").size() >= expectedLines.size(); }, 2s));
    EXPECT_EQ(stderrText.lines("buffering raised"), expectedLines);
    // Several underflows a second, said at most once a second.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - opened).count();
    const std::size_t dropoutLines = stderrText.lines("studio_stereo: dropout; ").size();
    EXPECT_GE(dropoutLines, 1u);
    EXPECT_LE(dropoutLines, std::size_t(seconds) + 1);
    EXPECT_GT(stream->underflows(), dropoutLines) << "more dropouts than lines";
}

// Runs `body` on a thread that may not raise any thread to real-time scheduling, nor may
// the threads it starts: without the capability to (root has it) and with the process's
// real-time limit at 0 until `body` returns.
void withoutRealTimeRights(const std::function<void()>& body) {
    rlimit saved{};
    ::getrlimit(RLIMIT_RTPRIO, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_RTPRIO, &none);
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
            ::syscall(SYS_capset, &header, data);
        }
        body();
    }).join();
    ::setrlimit(RLIMIT_RTPRIO, &saved);
}

TEST_F(PulseBackendTest, SaysOnceWhenTheMixingThreadIsRefusedRealTime) {
    const struct {
        const char* what;
        bool refuse;
    } cases[] = {
        {"refused", true},
        {"as this process may", false},
    };
    const DeviceInfo stereo = device(Stereo.name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StderrCapture stderrText;
        ToneTarget target(StreamRate, {});
        std::unique_ptr<Backend> backend;
        std::unique_ptr<OutputStream> stream;
        const auto openOne = [&] {
            backend = makePulseBackend();
            int error = -1;
            stream = openOn(*backend, stereo, StreamRate, target, error);
            // The request for real time comes before the first render.
            eventually([&] { return target.calls() > 0; }, 5s);
        };
        if (c.refuse)
            withoutRealTimeRights(openOne);
        else
            openOne();
        ASSERT_NE(stream, nullptr);
        const bool refused = c.refuse || !realTimeAllowed();
        EXPECT_EQ(target.policy(), refused ? SCHED_OTHER : SCHED_FIFO);

        const std::string line = "rondelia: real-time scheduling refused for the mixing thread "
                                 "(Operation not permitted); dropouts are more likely on a busy "
                                 "machine";
        if (refused) {
            EXPECT_TRUE(eventually([&] { return !stderrText.lines(line).empty(); }, 2s));
        }
        // Two more of the reporter's rounds, which must not say it again.
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(stderrText.lines("real-time").size(), refused ? 1u : 0u);
        stream.reset();
        backend.reset();
    }
}

TEST_F(PulseBackendTest, NamesItsThreadsAndStopsTheReporterWithTheLastStream) {
    PacedTarget target(StreamRate);
    int error = -1;
    auto stream = openOn(*m_backend, device(Stereo.name), StreamRate, target, error);
    ASSERT_NE(stream, nullptr) << "error " << error;
    ASSERT_TRUE(eventually([&] { return target.calls() > 0; }, 5s));
    EXPECT_EQ(target.renderThreadName(), "rondelia-pulse");
    EXPECT_EQ(threadsNamed("rondelia-report"), 1);

    m_backend.reset();
    EXPECT_EQ(threadsNamed("rondelia-report"), 1) << "the open stream still counts on it";
    stream.reset();
    // Joined; the kernel may list a thread for a moment after that.
    EXPECT_TRUE(eventually([] { return threadsNamed("rondelia-report") == 0; }, 1s));
    EXPECT_TRUE(eventually([] { return threadsNamed("rondelia-pulse") == 0; }, 1s));
}

// A socket that takes connections and never answers, like a server that hangs.
class SilentSocket {
public:
    SilentSocket() {
        std::string dir = "/tmp/rondelia-silent-XXXXXX";
        if (!::mkdtemp(dir.data())) return;
        m_dir = dir;
        m_path = dir + "/native";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 8) != 0)
            m_path.clear();
    }
    ~SilentSocket() {
        if (m_fd >= 0) ::close(m_fd);
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_dir;
    std::string m_path;
};

TEST(PulseBackendWithoutServer, ListsNothingAndOpensNothingWithinTwoSeconds) {
    const SilentSocket silent;
    ASSERT_FALSE(silent.path().empty());
    const struct {
        const char* what;
        std::string server;
    } cases[] = {
        {"no socket", "unix:/nonexistent/rondelia/native"},
        {"server that never answers", "unix:" + silent.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("PULSE_SERVER", c.server.c_str(), 1);
        auto backend = makePulseBackend();

        auto started = Clock::now();
        EXPECT_TRUE(backend->enumerate().empty());
        EXPECT_LT(Clock::now() - started, 2500ms);

        ToneTarget target(StreamRate, {});
        int error = ErrorOk;
        started = Clock::now();
        const DeviceInfo stereo{Stereo.name, Stereo.description, {P::FrontLeft, P::FrontRight}};
        EXPECT_EQ(openOn(*backend, stereo, StreamRate, target, error), nullptr);
        EXPECT_LT(Clock::now() - started, 2500ms);
        EXPECT_EQ(error, ErrorDriver);
        EXPECT_EQ(target.calls(), 0);
    }
}

// A bed that never stops (a triangle on the first two channels, every step the same size,
// so a frame lost, doubled or misplaced shows) and a cart (a sine on the second channel)
// that the test starts. A backend that rewrites its queue hands the start to
// renderChange(); otherwise it begins at the next render().
class StartTarget final : public RenderTarget {
public:
    static constexpr std::int64_t HalfPeriod = 4800;
    static constexpr float Slope = 0.5f / float(HalfPeriod);
    static float bed(std::int64_t frame) {
        const std::int64_t phase = frame % (2 * HalfPeriod);
        return float(0.25 - double(std::abs(phase - HalfPeriod)) * (0.5 / double(HalfPeriod)));
    }
    // Loud from its first frame, so that its onset is one exact frame in a recording.
    static float cart(std::int64_t frame) {
        return float(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * double(frame) / StreamRate +
                                     std::numbers::pi / 8));
    }

    void askForStart() { m_asked.store(true); }       // [test]
    long calls() const { return m_calls.load(); }     // [any]
    bool started() const { return m_started.load(); } // [any]
    // Frames of the queue the cart was added over: 0 when it began at a render() instead.
    std::int64_t startedAhead() const { return m_ahead.load(); } // [any]

    void render(float* out, std::size_t frames, int channels) noexcept override { // [audio]
        if (m_asked.load() && !m_hold && !m_started.load()) m_started.store(true);
        for (std::size_t f = 0; f < frames; ++f) {
            float* frame = out + f * std::size_t(channels);
            std::fill(frame, frame + channels, 0.0f);
            frame[0] = frame[1] = bed(m_position + std::int64_t(f));
            if (m_started.load()) frame[1] += cart(m_cartPosition++);
        }
        m_position += std::int64_t(frames);
        ++m_calls;
    }
    bool changePending() noexcept override { return m_asked.load() && !m_started.load(); }
    void holdStarts(bool hold) noexcept override { m_hold = hold; }
    bool renderChange(float* queued, std::size_t frames, int channels) noexcept override {
        if (!changePending()) return false;
        m_started.store(true);
        for (std::size_t f = 0; f < frames; ++f)
            queued[f * std::size_t(channels) + 1] += cart(m_cartPosition++);
        m_ahead.store(std::int64_t(frames));
        return true;
    }

private:
    std::atomic<bool> m_asked{false};
    std::atomic<bool> m_started{false};
    std::atomic<std::int64_t> m_ahead{0};
    std::atomic<long> m_calls{0};
    std::int64_t m_position = 0;     // [audio]
    std::int64_t m_cartPosition = 0; // [audio]
    bool m_hold = false;             // [audio]
};

// A stretch where the first two channels are both silent for two frames and more: the
// sink found nothing to play (neither the bed nor any sum with it is ever 0 twice running).
bool silentStretch(const std::vector<float>& recorded, int channels, std::size_t from,
                   std::size_t to) {
    std::size_t run = 0;
    for (std::size_t f = from; f < to; ++f) {
        const float* frame = recorded.data() + f * std::size_t(channels);
        run = frame[0] == 0.0f && frame[1] == 0.0f ? run + 1 : 0;
        if (run >= 2) return true;
    }
    return false;
}

// A start is written over the part of the queue the sink has not taken yet, and the sink
// plays it without a break: the bed goes on frame after frame through the rewritten
// frames, and the cart is there from its first frame on, every frame in its place.
TEST_F(PulseBackendTest, AStartIsWrittenOverTheQueueWithoutABreak) {
    if (m_server->kind() == rt::PulseServer::Kind::PipeWire)
        GTEST_SKIP() << "PipeWire's service does not say where its sink reads: starts wait "
                        "behind the queue there";
    const rt::NullSink& sink = Surround; // float at the stream's rate: samples pass unchanged
    const int channels = sink.channels();
    // Checked from 50 ms before the cart's first frame to 100 ms after it.
    constexpr std::size_t Before = StreamRate / 20;
    constexpr std::size_t After = StreamRate / 10;
    // A dropout near the start (the machine kept the sound path from the processor, see
    // the pace tests below) puts silence where the bed should be, and one that emptied the
    // queue leaves nothing to write over: both the machine's doing, not the rewrite's. Such
    // an attempt is tried again, five times at most; on this machine, loaded by parallel
    // builds, dropouts came about once in three seconds.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        StartTarget target;
        int error = -1;
        auto stream = openOn(*m_backend, device(sink.name), StreamRate, target, error);
        ASSERT_NE(stream, nullptr) << "error " << error;
        // Past the first calls, which only fill the buffer: an idle null sink takes up to
        // 2 s before it plays and asks for more.
        ASSERT_TRUE(eventually([&] { return target.calls() > 3; }, 5s));
        std::vector<float> recorded;
        std::string recordError;
        std::thread recorder([&] {
            recorded = rt::recordMonitor(sink, std::size_t(sink.rate) * 5 / 2, 20s, recordError);
        });
        // parec takes up to a second to start on a loaded machine.
        std::this_thread::sleep_for(1200ms);
        const std::uint64_t underflows = stream->underflows();
        const std::uint64_t lateStarts = stream->lateStarts();
        // As the engine asks for a start: refills leave it out until the server has said
        // where to write it.
        stream->startComing();
        target.askForStart();
        stream->mixChanged();
        recorder.join();
        ASSERT_FALSE(recorded.empty()) << recordError;
        ASSERT_TRUE(target.started());

        const std::size_t frames = recorded.size() / std::size_t(channels);
        const auto at = [&](std::size_t frame, int channel) {
            return recorded[frame * std::size_t(channels) + std::size_t(channel)];
        };
        std::size_t onset = 0;
        while (onset < frames && std::fabs(at(onset, 1) - at(onset, 0)) < 1e-6f) ++onset;
        ASSERT_LT(onset, frames) << "the cart was not recorded";
        const std::size_t end = std::min(frames, onset + After);
        // parec started after the cart, or the sink played silence right before it.
        if (onset <= Before || silentStretch(recorded, channels, onset - Before, end) ||
            (target.startedAhead() == 0 && stream->underflows() != underflows)) {
            std::cout << "[ dropout  ] near the start, attempt " << attempt << "\n";
            continue;
        }
        // The server answered where to write the start only after a refill could wait no
        // longer (10 ms), and the start went out behind the queue, as it should then: the
        // machine's slowness (ThreadSanitizer, two cores shared with other tests), not the
        // rewrite's. In 8 runs beside two busy loops under ThreadSanitizer, no answer was
        // that late.
        if (stream->lateStarts() != lateStarts) {
            std::cout << "[ late     ] the server answered after the hold, attempt " << attempt
                      << "\n";
            continue;
        }
        EXPECT_EQ(stream->rewrites(), 1u);
        EXPECT_GT(target.startedAhead(), 0) << "the start waited behind the queue";
        std::cout << "[ ahead    ] the cart was written over " << target.startedAhead()
                  << " queued frames\n";
        for (std::size_t f = onset - Before + 1; f < end; ++f)
            ASSERT_NEAR(std::fabs(at(f, 0) - at(f - 1, 0)), StartTarget::Slope, 1e-6f)
                << "the bed breaks " << double(f) - double(onset)
                << " frames from the cart's start";
        // The cart from its frame `first` on, every frame in its place.
        const auto cartFrom = [&](std::int64_t first) {
            for (std::size_t f = onset; f < end; ++f)
                if (std::fabs(at(f, 1) - at(f, 0) -
                              StartTarget::cart(first + std::int64_t(f - onset))) > 1e-6f)
                    return false;
            return true;
        };
        // The rewrite reached the server after the sink had taken the first of the frames
        // it covers, and the server took them back from the sink (a rewind), which on a
        // null sink loses what had been taken: the cart's first frames, up to a millisecond
        // (measured), the rest in place. The rewrite leaves a margin for that; only a
        // machine that holds the server back longer (seen under ThreadSanitizer beside two
        // busy loops, 44 frames once) goes past it.
        std::int64_t lost = 0;
        while (lost <= std::int64_t(StreamRate / 1000) && !cartFrom(lost)) ++lost;
        if (lost > 0 && lost <= std::int64_t(StreamRate / 1000)) {
            std::cout << "[ late     ] the sink had taken " << lost
                      << " frames before the rewrite reached it, attempt " << attempt << "\n";
            continue;
        }
        for (std::size_t f = onset; f < end; ++f)
            ASSERT_NEAR(at(f, 1) - at(f, 0), StartTarget::cart(std::int64_t(f - onset)), 1e-6f)
                << "the cart's frame " << f - onset << " is not in its place";
        return;
    }
    FAIL() << "five attempts, each with a dropout near the start or a late answer or write";
}

} // namespace
} // namespace rondelia::audio
