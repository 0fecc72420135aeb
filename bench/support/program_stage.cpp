/*
 * Checks that the needed tools exist and brings up the sound server and then the virtual display.
 * Any failure becomes a skipped benchmark with the reason as its message.
 */
#include "program_stage.h"

#include "child_programs.h"

#include <benchmark/benchmark.h>

namespace rondelia::bench {

bool toolsInstalled(benchmark::State& state, std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        // Stops at the first missing tool, so only that one is named.
        if (testing::findProgram(tool).empty()) {
            state.SkipWithError((std::string(tool) + " is not installed").c_str());
            return false;
        }
    }
    return true;
}

bool ProgramStage::start(benchmark::State& state, const std::string& sink,
                         const std::string& description, testing::PulseServer::Kind kind) {
    // A single stereo null sink at kProgramRate holding float32le samples.
    m_server.emplace(std::vector<testing::NullSink>{{sink, description, "front-left,front-right",
                                                     kProgramRate, "float32le"}},
                     kind);
    if (!m_server->running()) {
        state.SkipWithError(m_server->error().c_str());
        return false;
    }
    // Runs before the display starts and before any later client of this process connects.
    m_server->useForClients();
    m_display.emplace();
    if (!m_display->running()) {
        state.SkipWithError(m_display->error().c_str());
        return false;
    }
    return true;
}

} // namespace rondelia::bench
