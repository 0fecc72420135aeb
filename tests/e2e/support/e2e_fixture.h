#pragma once
// What every end-to-end test stands on: a virtual display, a private sound server with a
// stereo and a 5.1 sink, and a folder for the audio files.

#include "display.h"
#include "fixtures.h"
#include "levels.h"
#include "program.h"
#include "pulse_server.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace rondelia::e2e {

using namespace std::chrono_literals;

inline const testing::NullSink kStereo{"rondelia_a_stereo", "Studio Stereo",
                                       "front-left,front-right"};
inline const testing::NullSink kSurround{
    "rondelia_b_surround", "Studio Surround",
    "front-left,front-right,rear-left,rear-right,front-center,lfe"};

// The output list: device 1 is the stereo sink (the sinks sort by name), device 2 the
// 5.1 sink with its front, rear and centre/LFE pairs.
enum Output { StereoFront = 0, SurroundFront = 1, SurroundRear = 2, SurroundCentre = 3 };

struct Route {
    const testing::NullSink* sink;
    int leftChannel; // the pair's channels in the sink's map: left, left + 1
};

inline Route routeOf(int output) {
    switch (output) {
    case SurroundFront:
        return {&kSurround, 0};
    case SurroundRear:
        return {&kSurround, 2};
    case SurroundCentre:
        return {&kSurround, 4};
    default:
        return {&kStereo, 0};
    }
}

// Polls `done` until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Where sound first comes on `channel` from recording frame `from` (a magnitude above
// `threshold`), waited for up to `timeout`; npos when it never does.
inline std::size_t waitForSound(const Recorder& recorder, int channel, std::size_t from,
                                std::chrono::milliseconds timeout, float threshold = 0.005f) {
    std::size_t at = std::size_t(-1);
    waitUntil(
        [&] {
            const auto x = channelOf(recorder.samplesFrom(from), recorder.channels(), channel);
            const std::size_t i = firstAbove(x, threshold);
            if (i != std::size_t(-1)) at = from + i;
            return at != std::size_t(-1) || recorder.ended();
        },
        timeout);
    return at;
}

// Where `channel` falls quiet from frame `from`: `lasting` 20 ms windows in a row below
// `threshold` RMS. A moment of silence is no stop: a busy machine can starve the sound
// server for a few milliseconds.
inline std::size_t waitForQuiet(const Recorder& recorder, int channel, std::size_t from,
                                std::chrono::milliseconds timeout, std::size_t lasting = 5,
                                double threshold = 1e-4) {
    const std::size_t window = std::size_t(recorder.rate() / 50);
    std::size_t at = std::size_t(-1);
    waitUntil(
        [&] {
            const auto x = channelOf(recorder.samplesFrom(from), recorder.channels(), channel);
            const std::size_t i = firstQuietWindow(x, threshold, window, 0, lasting);
            if (i != std::size_t(-1)) at = from + i;
            return at != std::size_t(-1) || recorder.ended();
        },
        timeout);
    return at;
}

// The load average beside the number of processors, for the messages of failed level
// checks: a machine whose processors are all taken starves any sound program for moments.
inline std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    return "load average " + oneMinute + " on " +
           std::to_string(std::thread::hardware_concurrency()) + " processors";
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = VirtualDisplay::missingTools();
        if (!missing.empty() || !testing::PulseServer::installed())
            GTEST_SKIP() << "the end-to-end tests need Xvfb, xdotool, numlockx, ffmpeg and "
                            "pulseaudio with its tools (scripts/deps.sh test installs them); "
                            "missing: "
                         << (missing.empty() ? "pulseaudio" : missing);
        m_display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(m_display->running()) << m_display->error();
        m_server = std::make_unique<testing::PulseServer>(
            std::vector<testing::NullSink>{kStereo, kSurround});
        ASSERT_TRUE(m_server->running()) << m_server->error();
        m_server->useForClients();
    }

    // Starts the program, failing the test when it does not come up.
    static void start(Program& program) {
        std::string error;
        ASSERT_TRUE(program.start(error)) << error;
    }

    testing::PulseServer& server() { return *m_server; }
    const testing::TempDir& files() const { return m_files; }

private:
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<testing::PulseServer> m_server;
    testing::TempDir m_files;
};

} // namespace rondelia::e2e
