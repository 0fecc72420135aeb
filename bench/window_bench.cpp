// Start-up through the real program: from the moment its process starts to the moment
// its main window is viewable on a virtual X display, with a private sound server's
// stereo null sink as its one device, for a grid of players that are all empty or all
// loaded with the same 5-second WAV file. The start is the process's own start time
// from the kernel (10 ms steps), so that copying the program into its folder is not
// counted; the window is looked for every 5 ms.
//
// Counters, medians over the iterations: window_ms (also the time, as manual time, and
// window_max_ms) and, taken at the same moment and less disturbed by the rest of a busy
// machine, gui_cpu_ms (the processor time of the program's GUI thread so far) and cpu_ms
// (of all its threads, in 10 ms steps).
//
// Run: bench/window_bench [--benchmark_filter=...]. Needs Xvfb, numlockx and pulseaudio; the
// benchmark is skipped with a message when one is missing.

#include "bench_support.h"
#include "fixtures.h"
#include "program.h"
#include "program_stage.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rondelia::bench::kProgramRate;
using rondelia::bench::median;
using rondelia::desktop::Program;
using rondelia::testing::makeSquare;
using rondelia::testing::TempDir;
using rondelia::testing::writeWav;

std::string setupIni(int players, const fs::path& file) {
    std::string ini = "[common]\r\npanels=" + std::to_string(players) +
                      "\r\nfrequency=" + std::to_string(kProgramRate) + "\r\n";
    for (int i = 0; i < players && !file.empty(); ++i)
        ini += "[panel" + std::to_string(i) + "]\r\nwavfile=" + file.string() + "\r\n";
    return ini;
}

// Seconds since boot on CLOCK_BOOTTIME, the clock of /proc's start times.
double bootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// When process `pid` started, in seconds since boot; negative when unknown.
double startedAt(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1.0;
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return double(std::stoull(field)) / double(::sysconf(_SC_CLK_TCK));
    return -1.0;
}

// The processor time of process `pid`'s first thread (its GUI thread), and of all its
// threads, in seconds; negative when unknown.
double guiThreadCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/schedstat");
    unsigned long long ns = 0;
    return stat >> ns ? double(ns) * 1e-9 : -1.0;
}

double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1.0;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stoull(field);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// Whether `window` or one of its descendants is a viewable window of process `pid`.
bool viewableWindowOf(Display* display, Window window, Atom pidAtom, pid_t pid, int depth) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
        const bool ours = items == 1 && format == 32 && pid_t(*(unsigned long*)data) == pid;
        XFree(data);
        if (ours) return true;
    }
    if (depth == 0) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = viewableWindowOf(display, children[i], pidAtom, pid, depth - 1);
    if (children) XFree(children);
    return found;
}

void windowShown(benchmark::State& state) {
    const int players = int(state.range(0));
    const bool withFiles = state.range(1) != 0;
    if (!rondelia::bench::toolsInstalled(state, {"Xvfb", "numlockx", "pulseaudio"})) return;
    rondelia::bench::ProgramStage stage;
    if (!stage.start(state, "window", "Window")) return;
    Display* x = XOpenDisplay(stage.display().name().c_str());
    if (x == nullptr) return state.SkipWithError("cannot connect to the display");
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    // Five seconds of a quiet 436 Hz square wave, 16-bit as most carts are.
    const TempDir files;
    const fs::path tone =
        writeWav(files, "jingle.wav", makeSquare(kProgramRate, 2, 5 * kProgramRate, 55, 0.25f));
    const std::string ini = setupIni(players, withFiles ? tone : fs::path());
    std::vector<double> shown, guiCpu, cpu;
    for (auto _ : state) {
        Program program({});
        program.writeSetupIni(ini);
        if (std::string error; !program.launch(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double started = startedAt(program.pid());
        double seen = -1.0;
        double seenGuiCpu = -1.0;
        double seenCpu = -1.0;
        for (const auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline;) {
            if (viewableWindowOf(x, DefaultRootWindow(x), pidAtom, program.pid(), 2)) {
                seen = bootSeconds();
                seenGuiCpu = guiThreadCpu(program.pid());
                seenCpu = processCpu(program.pid());
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        if (started < 0.0 || seen < 0.0) {
            state.SkipWithError(
                ("no window of the program; its output:\n" + program.log()).c_str());
            break;
        }
        shown.push_back(seen - started);
        guiCpu.push_back(seenGuiCpu);
        cpu.push_back(seenCpu);
        state.SetIterationTime(seen - started);
    }
    XCloseDisplay(x);
    if (shown.empty()) return;
    state.counters["window_ms"] = median(shown) * 1e3;
    state.counters["window_max_ms"] = *std::max_element(shown.begin(), shown.end()) * 1e3;
    state.counters["gui_cpu_ms"] = median(guiCpu) * 1e3;
    state.counters["cpu_ms"] = median(cpu) * 1e3;
}

BENCHMARK(windowShown)
    ->ArgsProduct({{256}, {0, 1}})
    ->ArgNames({"players", "files"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
