#pragma once
// What the benchmarks of the real program run it on: a private sound server with one stereo
// null sink, which this process's clients and the program both use, and a virtual X display.
//
// Threads: [bench], the benchmark's own thread.

#include "display.h"
#include "pulse_server.h"

#include <initializer_list>
#include <optional>
#include <string>

namespace benchmark {
class State;
}

namespace rondelia::bench {

constexpr int kProgramRate = 48000; // the sink's rate, and the rate of the files it plays

// [bench] Whether every one of `tools` is on PATH; when one is not, `state` is skipped
// with its name.
bool toolsInstalled(benchmark::State& state, std::initializer_list<const char*> tools);

class ProgramStage {
public:
    // [bench] Starts the sound server with the sink `sink` (shown as `description`), points
    // this process's clients at it, and starts the display; false, with `state` skipped with
    // the reason, when one of them does not start.
    bool start(benchmark::State& state, const std::string& sink, const std::string& description,
               testing::PulseServer::Kind kind = testing::PulseServer::Kind::PulseAudio);

    // After a successful start.
    const desktop::VirtualDisplay& display() const { return *m_display; }

private:
    std::optional<testing::PulseServer> m_server;
    std::optional<desktop::VirtualDisplay> m_display;
};

} // namespace rondelia::bench
