// The PulseAudio backend against a real server of the test's own with null sinks, whose
// monitors are recorded back to see which channels the sound landed on.

#include "pulse_backend.h"

#include "bass.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numbers>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace rondelia::audio {
namespace {

namespace rt = rondelia::testing;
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

bool eventually(const std::function<bool()>& condition, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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

double decibels(double value, double reference) {
    return 20 * std::log10(value / reference);
}

struct Level {
    double rms = 0;     // of the whole channel
    double toneRms = 0; // of its component at the tone's frequency
};

// The level of `channel` over whole 100 ms blocks after the first 100 ms of `samples`
// (the recording's start may hold what played before the stream).
Level measure(const std::vector<float>& samples, int channels, int channel, int rate, double hz) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t block = std::size_t(rate / 10);
    const std::size_t first = block;
    const std::size_t count = (frames - first) / block * block;
    double power = 0, inPhase = 0, quadrature = 0;
    for (std::size_t f = first; f < first + count; ++f) {
        const double x = samples[f * std::size_t(channels) + std::size_t(channel)];
        const double angle = 2 * std::numbers::pi * hz * double(f) / rate;
        power += x * x;
        inPhase += x * std::cos(angle);
        quadrature += x * std::sin(angle);
    }
    const double amplitude = 2 * std::hypot(inPhase, quadrature) / double(count);
    return {std::sqrt(power / double(count)), amplitude / std::sqrt(2.0)};
}

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::PulseServer::installed())
            GTEST_SKIP() << "pulseaudio is not installed (scripts/deps.sh test installs it)";
        m_server = std::make_unique<rt::PulseServer>(std::vector{Stereo, Surround, Aux, Mono});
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
        auto stream = m_backend->open(device(c.sink.name), StreamRate, target, error);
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

        std::string recordError;
        const std::vector<float> recorded =
            rt::recordMonitor(c.sink, std::size_t(c.sink.rate) * 6 / 10, 10s, recordError);
        ASSERT_FALSE(recorded.empty()) << recordError;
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
    auto stream = m_backend->open(device(Stereo.name), StreamRate, target, error);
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
        EXPECT_EQ(m_backend->open(c.device, c.rate, target, error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(target.calls(), 0);
    }
}

TEST_F(PulseBackendTest, StreamOutlivesItsBackendAndStopsRenderingWhenDestroyed) {
    ToneTarget target(StreamRate, {{0, 1000.0}});
    int error = -1;
    auto stream = m_backend->open(device(Stereo.name), StreamRate, target, error);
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
    auto surroundStream = m_backend->open(surround, StreamRate, surroundTarget, error);
    ASSERT_NE(surroundStream, nullptr) << "error " << error;
    auto stereoStream = m_backend->open(device(Stereo.name), StreamRate, stereoTarget, error);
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
    EXPECT_EQ(m_backend->open(surround, StreamRate, again, error), nullptr);
    EXPECT_EQ(error, ErrorDevice);
    EXPECT_GT(stereoTarget.calls(), stereoCalls);
}

TEST_F(PulseBackendTest, ServerThatRestartsIsFoundAgain) {
    ToneTarget before(StreamRate, {});
    int error = -1;
    auto oldStream = m_backend->open(device(Stereo.name), StreamRate, before, error);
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
    auto newStream = m_backend->open(device(Surround.name), StreamRate, after, error);
    ASSERT_NE(newStream, nullptr) << "error " << error;
    EXPECT_TRUE(eventually([&] { return after.calls() > 3; }, 5s));

    const auto destroying = Clock::now();
    oldStream.reset();
    EXPECT_LT(Clock::now() - destroying, 1s);
    const long afterCalls = after.calls();
    EXPECT_TRUE(eventually([&] { return after.calls() > afterCalls + 5; }, 2s));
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
        EXPECT_EQ(backend->open(stereo, StreamRate, target, error), nullptr);
        EXPECT_LT(Clock::now() - started, 2500ms);
        EXPECT_EQ(error, ErrorDriver);
        EXPECT_EQ(target.calls(), 0);
    }
}

} // namespace
} // namespace rondelia::audio
