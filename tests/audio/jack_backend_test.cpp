// The JACK output against servers of the test's own (jackd with its dummy driver, under a
// name of their own), whose ports a client of the test's own records.

#include "backend_chain.h"
#include "dropouts.h"
#include "fixtures.h"
#include "jack_backend.h"
#include "jack_server.h"
#include "output_checks.h"
#include "output_list.h"
#include "stderr_capture.h"
#include "virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace rondelia::audio {
namespace {

namespace rt = rondelia::testing;
using rt::decibels;
using rt::eventually;
using rt::Level;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ServerRate = 48000;
constexpr float Amplitude = 0.5f;
const double ToneRms = Amplitude / std::sqrt(2.0);

// The level of `channel` over the whole recording.
Level measure(const std::vector<float>& samples, int channels, int channel, double hz) {
    return rt::measureLevel(samples, channels, channel, ServerRate, hz, 0,
                            samples.size() / std::size_t(channels));
}

// A sine of its own on every channel (channel c at 300 * (c + 1) Hz), continuous across
// calls whatever their size.
class ToneTarget final : public RenderTarget {
public:
    static double hz(int channel) { return 300.0 * (channel + 1); }

    void render(float* out, std::size_t frames, int channels) noexcept override { // [audio]
        for (std::size_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                out[f * std::size_t(channels) + std::size_t(c)] =
                    Amplitude * float(std::sin(2 * std::numbers::pi * hz(c) *
                                               double(m_position + std::int64_t(f)) / ServerRate));
        m_position += std::int64_t(frames);
        m_channels.store(channels);
        m_calls.fetch_add(1);
    }
    void lost() noexcept override { m_lost.store(true); } // [audio]

    long calls() const { return m_calls.load(); }      // [any]
    int channels() const { return m_channels.load(); } // [any]
    bool wasLost() const { return m_lost.load(); }     // [any]

private:
    std::int64_t m_position = 0; // [audio]
    std::atomic<long> m_calls{0};
    std::atomic<int> m_channels{0};
    std::atomic<bool> m_lost{false};
};

std::unique_ptr<OutputStream> openOn(Backend& backend, const DeviceInfo& device, int rate,
                                     RenderTarget& target, int& error) {
    auto opened = backend.open(device, rate, target);
    error = opened ? ErrorOk : opened.error();
    return opened ? std::move(*opened) : nullptr;
}

// Our ports as the graph names them.
std::vector<std::string> ourPorts(int channels) {
    std::vector<std::string> ports;
    for (int c = 0; c < channels; ++c) ports.push_back("Rondelia:" + jackPortName(channels, c));
    return ports;
}

// The ports `port` is connected to.
std::vector<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    std::vector<std::string> names;
    jack_port_t* handle = jack_port_by_name(client, port.c_str());
    if (!handle) return {"(no such port)"};
    if (const char** connections = jack_port_get_all_connections(client, handle)) {
        for (const char** c = connections; *c; ++c) names.emplace_back(*c);
        jack_free(connections);
    }
    return names;
}

class JackBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::JackServer::installed())
            GTEST_SKIP() << "jackd is not installed (scripts/deps.sh test installs it)";
    }
    void TearDown() override { ::unsetenv("JACK_DEFAULT_SERVER"); }

    // A server with `setup`, which this process's clients use from now on.
    rt::JackServer& start(rt::JackSetup setup = {}) {
        m_servers.push_back(std::make_unique<rt::JackServer>(setup));
        rt::JackServer& server = *m_servers.back();
        if (server.running()) server.useForClients();
        return server;
    }

    // Opens the device of `server` and checks its ports' names and connections.
    void checkPortsAndConnections(const rt::JackServer& server, int physicalPorts,
                                  const std::vector<std::string>& ports);

    std::vector<std::unique_ptr<rt::JackServer>> m_servers;
};

TEST_F(JackBackendTest, PairsOfPortsForThePhysicalOutputsConnectedInOrder) {
    const struct {
        int physical;
        std::vector<std::string> ports;
    } cases[] = {
        {1, {"front_out_L", "front_out_R"}},
        {2, {"front_out_L", "front_out_R"}},
        {5, {"front_out_L", "front_out_R", "rear_out_L", "rear_out_R"}},
        {6,
         {"front_out_L", "front_out_R", "rear_out_L", "rear_out_R", "center_sub_out_L",
          "center_sub_out_R"}},
        {10,
         {"multichannel_out_1_2_L", "multichannel_out_1_2_R", "multichannel_out_3_4_L",
          "multichannel_out_3_4_R", "multichannel_out_5_6_L", "multichannel_out_5_6_R",
          "multichannel_out_7_8_L", "multichannel_out_7_8_R", "multichannel_out_9_10_L",
          "multichannel_out_9_10_R"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.physical) + " physical playback ports");
        rt::JackServer& server = start({.playbackPorts = c.physical});
        ASSERT_TRUE(server.running()) << server.error();
        checkPortsAndConnections(server, c.physical, c.ports);
        m_servers.clear();
    }
}

void JackBackendTest::checkPortsAndConnections(const rt::JackServer& server, int physicalPorts,
                                               const std::vector<std::string>& ports) {
    auto backend = makeJackBackend();
    const std::vector<DeviceInfo> devices = backend->enumerate();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "jack");
    EXPECT_EQ(devices[0].description, "JACK (" + server.name() + ")");
    ASSERT_EQ(devices[0].channels.size(), ports.size());

    ToneTarget target;
    int error = -1;
    auto output = openOn(*backend, devices[0], ServerRate, target, error);
    ASSERT_NE(output, nullptr) << "error " << error;
    const rt::JackRecorder graph({});
    ASSERT_TRUE(graph.ready()) << graph.error();
    const std::vector<std::string> physical = server.playbackPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(jackPortName(int(ports.size()), int(i)), ports[i]);
        const std::vector<std::string> expected =
            i < physical.size() ? std::vector{physical[i]} : std::vector<std::string>{};
        EXPECT_EQ(connectionsOf(graph.client(), "Rondelia:" + ports[i]), expected);
    }
    // A fifth physical port has no pair: left for the operator.
    if (physicalPorts % 2 == 1 && physicalPorts > 1) {
        EXPECT_TRUE(connectionsOf(graph.client(), physical.back()).empty());
    }
    EXPECT_TRUE(eventually([&] { return target.calls() > 0; }, 2s));
    EXPECT_EQ(target.channels(), int(ports.size()));
}

// Every channel carries its own tone, so a port that got another's, or a frame split or
// dropped between the pieces of a long period, shows. Periods shorter and longer than the
// piece the output mixes at a time, changed while it plays.
TEST_F(JackBackendTest, EachChannelReachesItsOwnPortWholeAtAnyPeriod) {
    rt::JackServer& server = start({.playbackPorts = 4});
    ASSERT_TRUE(server.running()) << server.error();
    auto backend = makeJackBackend();
    const std::vector<DeviceInfo> devices = backend->enumerate();
    ASSERT_EQ(devices.size(), 1u);
    ToneTarget target;
    int error = -1;
    auto output = openOn(*backend, devices[0], ServerRate, target, error);
    ASSERT_NE(output, nullptr) << "error " << error;
    rt::JackRecorder recorder(ourPorts(4));
    ASSERT_TRUE(recorder.ready()) << recorder.error();

    for (const jack_nframes_t period : {128u, 1024u, 64u, 4096u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        ASSERT_EQ(jack_set_buffer_size(recorder.client(), period), 0);
        ASSERT_TRUE(
            eventually([&] { return jack_get_buffer_size(recorder.client()) == period; }, 2s));
        const std::vector<float> heard = recorder.record(ServerRate / 2, 5s);
        ASSERT_FALSE(heard.empty());
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            const Level level = measure(heard, 4, c, ToneTarget::hz(c));
            EXPECT_NEAR(decibels(level.toneRms, ToneRms), 0.0, 0.1);
            // What is not the tone: a gap or a jump is broadband and lands here.
            EXPECT_LT(
                std::sqrt(std::max(0.0, level.rms * level.rms - level.toneRms * level.toneRms)),
                ToneRms * 1e-3);
        }
    }
    EXPECT_EQ(recorder.overflows(), 0u);
}

TEST_F(JackBackendTest, WithoutAServerListsNothingSaysNothingAndStartsNone) {
    ::setenv("JACK_DEFAULT_SERVER", "rondelia-test-nobody", 1);
    const rt::StderrCapture stderrText;
    auto backend = makeJackBackend();
    auto started = Clock::now();
    EXPECT_TRUE(backend->enumerate().empty());
    EXPECT_LT(Clock::now() - started, 1s);
    ToneTarget target;
    int error = ErrorOk;
    const DeviceInfo jack{"jack", "JACK", std::vector(2, ChannelPosition::Other)};
    EXPECT_EQ(openOn(*backend, jack, ServerRate, target, error), nullptr);
    EXPECT_EQ(error, ErrorDriver);
    EXPECT_EQ(target.calls(), 0);
    EXPECT_EQ(stderrText.text(), "");
    const rt::JackRecorder probe({});
    EXPECT_FALSE(probe.ready()) << "a server was started";
}

// The library on JACK: the output list, carts on their pairs at the server's rate.
class JackPlaybackTest : public JackBackendTest {
protected:
    void TearDown() override {
        releaseDevices(m_deviceCount);
        useBackend(std::make_shared<VirtualBackend>(std::vector<VirtualDevice>{}));
        JackBackendTest::TearDown();
    }
    // Initialises every device at `rate`.
    void initialise(int rate) {
        DeviceFailure failure;
        m_deviceCount = initialiseDevices(rate, nullptr, failure);
        EXPECT_EQ(failure.device, 0) << "error " << failure.code;
    }
    int m_deviceCount = 0;
};

// A 44.1 kHz file on a device opened at 44.1 kHz, on a server at 48 kHz: the device plays
// at the server's rate and the cart at its own pitch (a tone at the wrong rate is 9% off
// and measures as nothing at its frequency). Left and right carry different tones.
TEST_F(JackPlaybackTest, CartsSoundOnTheirOwnPairAtTheirVolume) {
    rt::JackServer& server = start({.playbackPorts = 4});
    ASSERT_TRUE(server.running()) << server.error();
    useBackend(makeJackBackend());
    initialise(44100);
    ASSERT_EQ(m_deviceCount, 1);
    const auto outputs = buildOutputList(m_deviceCount);
    const std::string device = "JACK (" + server.name() + ")";
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].Name, device + " / FRONT OUT");
    EXPECT_EQ(outputs[1].Name, device + " / REAR OUT");
    BASS_INFO info;
    ASSERT_TRUE(BASS_GetInfo(&info));
    EXPECT_EQ(info.freq, DWORD(ServerRate));
    EXPECT_EQ(info.speakers, 4u);

    rt::TempDir dir;
    constexpr double LeftHz = 500, RightHz = 1000; // the tone's channels
    const std::string tone = rt::writeWav(
        dir, "tone.wav", rt::makeTone(44100, 2, 44100, LeftHz, Amplitude), rt::WavSample::Float32);
    rt::JackRecorder recorder(ourPorts(4));
    ASSERT_TRUE(recorder.ready()) << recorder.error();

    const struct {
        std::size_t output;
        int volume;
        int left; // the port that should carry the left channel
    } carts[] = {{0, 100, 0}, {1, 50, 2}};
    for (const auto& cart : carts) {
        SCOPED_TRACE(outputs[cart.output].Name);
        const HSTREAM stream = BASS_StreamCreateFile(false, tone.c_str(), 0, 0,
                                                     outputs[cart.output].Flags | BASS_SAMPLE_LOOP);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        BASS_ChannelSetAttributes(stream, 0, cart.volume, -101);
        ASSERT_TRUE(BASS_ChannelPlay(stream, true));
        // The file is a whole number of tone periods long, so the loop is seamless.
        // Recorded once the cart has played 100 ms: a fixed wait was too short once under
        // ThreadSanitizer beside busy loops (0.43 dB short, as if the first 25 ms of the
        // recording had come before the start).
        ASSERT_TRUE(eventually(
            [&] {
                return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream)) >= 0.1f;
            },
            5s));
        const std::vector<float> heard = recorder.record(ServerRate / 2, 5s);
        ASSERT_FALSE(heard.empty());
        const double expected = ToneRms * cart.volume / 100.0;
        for (int port = 0; port < 4; ++port) {
            SCOPED_TRACE("port " + std::to_string(port));
            if (port == cart.left || port == cart.left + 1) {
                const double hz = port == cart.left ? LeftHz : RightHz;
                EXPECT_NEAR(decibels(measure(heard, 4, port, hz).toneRms, expected), 0.0, 0.2);
            } else {
                EXPECT_LT(measure(heard, 4, port, 1.0).rms, 1e-6);
            }
        }
        EXPECT_TRUE(BASS_StreamFree(stream));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(dropouts().dryRings, 0u);
}

// The server dies under a playing cart, politely or not: the cart says it is not heard,
// the output says so once, calls go on working, and a server that comes back is found by
// the next start-up.
TEST_F(JackPlaybackTest, ServerThatGoesAwaySilencesItsCartsAndTheLibraryRunsOn) {
    const struct {
        const char* what;
        int signal;
    } cases[] = {{"terminated", SIGTERM}, {"killed", SIGKILL}};
    rt::TempDir dir;
    const std::string tone = rt::writeWav(dir, "tone.wav", rt::makeTone(48000, 2, 48000, 500));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rt::JackServer& server = start({.playbackPorts = 2});
        ASSERT_TRUE(server.running()) << server.error();
        useBackend(makeJackBackend());
        initialise(48000);
        ASSERT_EQ(m_deviceCount, 1);
        const rt::StderrCapture stderrText;
        const HSTREAM stream = BASS_StreamCreateFile(false, tone.c_str(), 0, 0, BASS_SAMPLE_LOOP);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, true));
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);

        server.kill(c.signal);
        EXPECT_TRUE(
            eventually([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STALLED; }, 5s));
        const std::string line =
            "rondelia: output JACK (" + server.name() + "): the JACK server has gone away";
        EXPECT_TRUE(eventually([&] { return !stderrText.lines(line).empty(); }, 2s));
        EXPECT_TRUE(BASS_ChannelStop(stream));
        EXPECT_TRUE(BASS_ChannelPlay(stream, true));
        EXPECT_NE(BASS_GetDeviceDescription(1), nullptr);
        BASS_INFO info;
        EXPECT_TRUE(BASS_GetInfo(&info));
        EXPECT_TRUE(BASS_StreamFree(stream));
        std::this_thread::sleep_for(600ms); // two more rounds of the reporter
        EXPECT_EQ(stderrText.lines("has gone away").size(), 1u);

        const auto releasing = Clock::now();
        releaseDevices(m_deviceCount);
        initialise(48000);
        EXPECT_EQ(m_deviceCount, 0) << "the device is gone";
        EXPECT_LT(Clock::now() - releasing, 2s);
        EXPECT_EQ(BASS_GetDeviceDescription(1), nullptr);
        m_servers.clear();
    }
    rt::JackServer& again = start({.playbackPorts = 2});
    ASSERT_TRUE(again.running()) << again.error();
    initialise(48000);
    EXPECT_EQ(m_deviceCount, 1) << "found again";
}

// A client that misses its period makes the whole graph late: an xrun, heard on every
// output of the server.
class StallingClient {
public:
    StallingClient() {
        jack_status_t status{};
        m_client = jack_client_open("staller", JackNoStartServer, &status);
        if (!m_client) return;
        jack_set_process_callback(
            m_client,
            [](jack_nframes_t, void* user) {
                const int ms = static_cast<StallingClient*>(user)->m_stallMs.exchange(0);
                if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return 0;
            },
            this);
        m_active = jack_activate(m_client) == 0;
    }
    ~StallingClient() {
        if (m_client) jack_client_close(m_client);
    }
    bool ready() const { return m_active; }
    void stallOnce(int ms) { m_stallMs.store(ms); }

private:
    jack_client_t* m_client = nullptr;
    bool m_active = false;
    std::atomic<int> m_stallMs{0};
};

TEST_F(JackBackendTest, CountsAndSaysTheGraphsDropouts) {
    rt::JackServer& server = start({.playbackPorts = 2});
    ASSERT_TRUE(server.running()) << server.error();
    const rt::StderrCapture stderrText;
    auto backend = makeJackBackend();
    const std::vector<DeviceInfo> devices = backend->enumerate();
    ASSERT_EQ(devices.size(), 1u);
    ToneTarget target;
    int error = -1;
    auto output = openOn(*backend, devices[0], ServerRate, target, error);
    ASSERT_NE(output, nullptr) << "error " << error;
    StallingClient staller;
    ASSERT_TRUE(staller.ready());
    const std::uint64_t before = output->underflows();
    staller.stallOnce(100); // many periods
    ASSERT_TRUE(eventually([&] { return output->underflows() > before; }, 3s));
    const std::string line = "rondelia: output JACK (" + server.name() + "): dropout; ";
    EXPECT_TRUE(eventually([&] { return !stderrText.lines(line).empty(); }, 2s));
    EXPECT_FALSE(target.wasLost()) << "a late graph is not a lost device";
    const long calls = target.calls();
    EXPECT_TRUE(eventually([&] { return target.calls() > calls + 10; }, 2s)) << "plays on";
}

// A JACK server that appears or goes away never moves the sound server's devices: they
// come first in the numbering, whatever their names.
TEST_F(JackPlaybackTest, JackComesAfterTheSoundServersDevices) {
    const auto chain = [] {
        std::vector<std::unique_ptr<Backend>> systems;
        systems.push_back(std::make_unique<VirtualBackend>(std::vector<VirtualDevice>{
            {"Studio A", {ChannelPosition::FrontLeft, ChannelPosition::FrontRight}},
            {"Studio B", {ChannelPosition::FrontLeft, ChannelPosition::FrontRight}}}));
        systems.push_back(makeJackBackend());
        return std::shared_ptr<Backend>(makeBackendChain(std::move(systems)));
    };
    rt::JackServer& server = start({.playbackPorts = 2});
    ASSERT_TRUE(server.running()) << server.error();
    useBackend(chain());
    const std::vector<std::string> withJack = {"Studio A", "Studio B",
                                               "JACK (" + server.name() + ")"};
    for (std::size_t d = 0; d < withJack.size(); ++d) {
        const char* description = BASS_GetDeviceDescription(DWORD(d + 1));
        ASSERT_NE(description, nullptr) << d + 1;
        EXPECT_EQ(description, withJack[d]);
    }
    initialise(48000);
    EXPECT_EQ(m_deviceCount, 3);
    releaseDevices(m_deviceCount);
    m_deviceCount = 0;

    m_servers.clear();
    useBackend(chain());
    EXPECT_STREQ(BASS_GetDeviceDescription(1), "Studio A");
    EXPECT_STREQ(BASS_GetDeviceDescription(2), "Studio B");
    EXPECT_EQ(BASS_GetDeviceDescription(3), nullptr);
}

} // namespace
} // namespace rondelia::audio
