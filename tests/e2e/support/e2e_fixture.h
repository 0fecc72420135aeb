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

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace rondelia::e2e {

// The tests stand on the desktop harness they share with the benchmarks.
using namespace rondelia::desktop;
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

// The program's visible windows other than those in `known`.
inline std::vector<unsigned long> windowsBesides(Program& program,
                                                 const std::vector<unsigned long>& known) {
    std::vector<unsigned long> others;
    for (unsigned long w : findWindows(program.pid(), 2s))
        if (std::find(known.begin(), known.end(), w) == known.end()) others.push_back(w);
    return others;
}

// Types a path into the file dialog that the operator has just opened over the windows
// `below` (the main window, and the dialog whose button opened it), and accepts it.
inline void answerFileDialog(Program& program, const std::string& path,
                             const std::vector<unsigned long>& below) {
    unsigned long dialog = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto others = windowsBesides(program, below);
            dialog = others.empty() ? 0 : others.front();
            return dialog != 0;
        },
        20s))
        << "no file dialog";
    // The dialog comes up with its file name box focused.
    ASSERT_TRUE(focusWindow(dialog));
    ASSERT_TRUE(typeText(path));
    // A path that names an existing file brings up the completion list, a window of its
    // own; Enter is pressed while it may be up, and it must not outlive the dialog (it
    // would take the next key, a hotkey on air).
    std::vector<unsigned long> withDialog = below;
    withDialog.push_back(dialog);
    waitUntil([&] { return !windowsBesides(program, withDialog).empty(); }, 1500ms);
    ASSERT_TRUE(pressKeys({"Return"}));
    ASSERT_TRUE(waitUntil([&] { return windowsBesides(program, below).empty(); }, 20s))
        << "the dialog, or its completion list, did not close";
}

// The lines of the program's log that count dropouts (streams whose buffer ran dry) or
// the sound server's underflows, printed and kept with the test's result, so that every
// run shows them; empty when there are none.
inline std::string reportDropouts(const Program& program) {
    std::stringstream log(program.log());
    std::string found;
    for (std::string line; std::getline(log, line);)
        if (line.find("dropout") != std::string::npos ||
            line.find("underflow") != std::string::npos)
            found += line + "\n";
    std::cout << "[ dropouts ] " << (found.empty() ? "none logged\n" : "\n" + found);
    ::testing::Test::RecordProperty("dropouts", found.empty() ? "none logged" : found);
    return found;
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
