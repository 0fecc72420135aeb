// MP3 carts through the real program: the processor time the whole program takes while
// they play, as on an operator's machine. The program runs on a virtual X display with a
// private sound server's stereo null sink as its one output; every player has its own copy
// of a 3-minute 44.1 kHz MP3 (converted to the output's 48 kHz), all on F1 and looped, and
// one press starts them. After 3 s (the heads decoded, the rings filled, the window's
// counters running) the program's user and system time is read from /proc over 10 s. With
// 0 carts the program idles with nothing loaded.
//
// Counters: cpu_percent (of one core, every thread of the program), the figure, and
// gui_percent (the GUI thread's part of it: the window's counters and lights); the time is
// the 10 s.
//
// Run: bench/program_cpu_bench. Needs Xvfb, numlockx and pulseaudio, and cart3min.mp3 from
// bench/make_fixtures.sh in $RONDELIA_BENCH_FIXTURES (default: bench-fixtures); the
// benchmark is skipped with a message when one is missing.

#include "bench_support.h"
#include "fixtures.h"
#include "program.h"
#include "program_stage.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rondelia::desktop::Program;
using rondelia::desktop::SessionSetup;

// User plus system time so far, in seconds, from a stat file of /proc: a process's or one
// of its threads'; negative when unreadable.
double cpuSeconds(const std::string& statPath) {
    std::ifstream stat(statPath);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name, in parentheses, may hold spaces: the fields are counted after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    return -1.0;
}

void cartsThroughTheProgram(benchmark::State& state) {
    const int carts = int(state.range(0));
    if (!rondelia::bench::toolsInstalled(state, {"Xvfb", "numlockx", "pulseaudio"})) return;
    const std::string cart = rondelia::bench::fixture(state, "cart3min.mp3");
    if (cart.empty()) return;
    rondelia::bench::ProgramStage stage;
    if (!stage.start(state, "cpu", "CPU")) return;

    // Each player its own file, as on air: no two carts share what the page cache holds.
    const rondelia::testing::TempDir files;
    SessionSetup setup;
    for (int i = 0; i < carts; ++i) {
        const fs::path copy = fs::path(files.path()) / ("cart" + std::to_string(i) + ".mp3");
        fs::copy_file(cart, copy);
        setup.players.push_back({.file = copy.string(),
                                 .caption = "cart " + std::to_string(i + 1),
                                 .hotkeyCode = rondelia::desktop::functionKeyCode(1),
                                 .hotkeyCaption = "F1",
                                 .looped = true,
                                 .volume = 60});
    }
    Program program(setup);
    if (std::string error; !program.start(error)) return state.SkipWithError(error.c_str());
    if (carts > 0 && !program.press({"F1"}))
        return state.SkipWithError("the key press did not reach the program");
    for (auto _ : state) {
        std::this_thread::sleep_for(3s);
        const std::string process = "/proc/" + std::to_string(program.pid());
        const std::string gui = process + "/task/" + std::to_string(program.pid()) + "/stat";
        const double before = cpuSeconds(process + "/stat");
        const double guiBefore = cpuSeconds(gui);
        std::this_thread::sleep_for(10s);
        const double after = cpuSeconds(process + "/stat");
        const double guiAfter = cpuSeconds(gui);
        if (before < 0 || after < 0 || guiBefore < 0 || guiAfter < 0)
            return state.SkipWithError("the program has gone");
        state.SetIterationTime(10.0);
        state.counters["cpu_percent"] = (after - before) / 10.0 * 100.0;
        state.counters["gui_percent"] = (guiAfter - guiBefore) / 10.0 * 100.0;
    }
    program.close(30s);
}

BENCHMARK(cartsThroughTheProgram)
    ->ArgName("carts")
    ->Arg(0)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
