// Key press to first sample, end to end: the real program runs on a virtual X display and
// plays through a private sound server with one stereo null sink; this process presses a
// player's hotkey through XTest and listens to the sink's monitor for the first sample of
// the player's file (a square wave at half scale from its very first frame). The figure
// is the time from just before the key event goes to the X server to the moment the sink
// plays that sample, dated by the monitor stream's latency (see monitor_recorder.h). The
// monitor asks for no latency of its own, so the sink keeps the period that the program's
// stream sets, as on a sound card that nothing else uses. With other_window:1 the key is
// pressed while a window of another X client has the focus, and reaches the program
// through its desktop-wide grab (control.ini [hotkeys] global=1).
//
// Counters (ms; over all iterations):
//   key_to_sound, key_to_sound_median, key_to_sound_p99, key_to_sound_max  the measured
//                  figure (also the time)
//   x_delivery     key event sent until it reached another client of the display (mean)
//   queue_low, queue_mean, queue_high  what the server holds of the program's stream,
//                  sampled at random moments while the file plays (5th percentile, mean,
//                  95th): it is refilled when it falls to queue_low, by about
//                  queue_high - queue_low at a time
//   sink_latency   the sink's own latency (mean)
//   mix_to_sound   queue_low + sink_latency: a frame mixed at a refill is heard this much later
//   refill_wait    (queue_high - queue_low) / 2: the mean wait from a start to the next
//                  refill, where the engine mixes its first frames
//   rest           key_to_sound - x_delivery - mix_to_sound: Qt's dispatch, the hotkey
//                  handler and the wait for the next refill (compare refill_wait); with
//                  other_window:1 the X delivery is in it (no other client sees the key)
//   record_latency the monitor stream's latency used for the dating (mean)
//   key_to_arrival when the first loud fragment reached this process (mean); and its
//                  median and 99th percentile, an upper bound of key_to_sound that needs no
//                  dating (PipeWire's PulseAudio service reports record latencies that can
//                  date the sound before the key press)
//   undated        presses whose sound was dated before the key: their key_to_sound is
//                  their arrival time
//
//   (A start is written over the program's queue from just after where the sink plays,
//   so key_to_sound is near x_delivery plus a millisecond or two, and mix_to_sound and
//   refill_wait say what a start would wait without that.)
//
// Run: bench/keypress_bench [--benchmark_repetitions=3]. Needs Xvfb, numlockx, xdotool and
// pulseaudio; the benchmark is skipped with a message when one is missing. With
// RONDELIA_SOUND_SERVER=pipewire the sound server is PipeWire with its PulseAudio service
// and its session manager (pipewire, pipewire-pulse, wireplumber and dbus-run-session).

#include "bench_support.h"
#include "display.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "program.h"
#include "pulse_server.h"
#include "x_keyboard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rondelia::bench::mean;
using rondelia::bench::MonitorRecorder;
using rondelia::bench::percentile;
using rondelia::desktop::Program;
using rondelia::desktop::VirtualDisplay;
using rondelia::desktop::XKeyboard;
using rondelia::testing::makeSquare;
using rondelia::testing::NullSink;
using rondelia::testing::PulseServer;
using rondelia::testing::TempDir;
using rondelia::testing::WavSample;
using rondelia::testing::writeWav;

constexpr int kRate = 48000;
constexpr float kLevel = 0.5f;   // the file's amplitude
constexpr float kHeard = 0.25f;  // a frame at or above this is the file
constexpr float kSilent = 1e-4f; // below this on every channel is silence
constexpr const char* kHotkey = "F1";
constexpr int kHotkeyCode = 112; // the stored code of F1

std::string setupIni(const fs::path& file) {
    // One player on the first output at full level (the fader's top is 0).
    return "[common]\r\npanels=1\r\nfrequency=" + std::to_string(kRate) +
           "\r\n[panel0]\r\nhotkeycode=" + std::to_string(kHotkeyCode) +
           "\r\nhotkeycaption=" + kHotkey + "\r\nwavfile=" + file.string() +
           "\r\nvolume=0\r\ndeviceid=0\r\n";
}

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Stops the player with Shift and its hotkey, and waits until the sink is silent.
bool stopAndWaitForSilence(XKeyboard& keyboard, MonitorRecorder& recorder) {
    keyboard.tap(kHotkey, {"Shift_L"});
    return recorder.waitForSilence(kSilent, 60ms, 3s);
}

void keypressToSound(benchmark::State& state) {
    const char* serverChoice = std::getenv("RONDELIA_SOUND_SERVER");
    const bool pipeWire = serverChoice && std::string(serverChoice) == "pipewire";
    const std::vector<const char*> tools =
        pipeWire ? std::vector<const char*>{"Xvfb",           "numlockx",    "xdotool",
                                            "pipewire",       "pipewire-pulse", "wireplumber",
                                            "dbus-run-session", "pactl"}
                 : std::vector<const char*>{"Xvfb", "numlockx", "xdotool", "pulseaudio"};
    for (const char* tool : tools)
        if (rondelia::testing::findProgram(tool).empty())
            return state.SkipWithError((std::string(tool) + " is not installed").c_str());
    state.SetLabel(pipeWire ? "pipewire-pulse" : "pulseaudio");

    const NullSink sink{"keypress", "Key press", "front-left,front-right", kRate, "float32le"};
    PulseServer server({sink},
                       pipeWire ? PulseServer::Kind::PipeWire : PulseServer::Kind::PulseAudio);
    if (!server.running()) return state.SkipWithError(server.error().c_str());
    server.useForClients();
    MonitorRecorder recorder(sink.name, kRate, 2, 2.0, false);
    if (!recorder.running()) return state.SkipWithError(recorder.error().c_str());

    VirtualDisplay display;
    if (!display.running()) return state.SkipWithError(display.error().c_str());
    // A 1 kHz square wave at kLevel for ten seconds, loud from its first frame.
    const TempDir files;
    const fs::path square =
        writeWav(files, "square.wav", makeSquare(kRate, 2, 10 * kRate, kRate / 2000, kLevel),
                 WavSample::Float32);
    const bool otherWindow = state.range(0) != 0;
    Program program({});
    program.writeSetupIni(setupIni(square));
    if (otherWindow) {
        std::ofstream ini(program.folder() / "control.ini", std::ios::binary);
        ini << "[hotkeys]\r\nglobal=1\r\n";
    }
    if (std::string error; !program.start(error)) return state.SkipWithError(error.c_str());
    XKeyboard keyboard(display.name());
    if (!keyboard.ready()) return state.SkipWithError(keyboard.error().c_str());
    if (otherWindow) {
        const unsigned long other = keyboard.openWindow();
        if (other == 0) return state.SkipWithError("could not open another client's window");
        keyboard.focusAndWatch(other);
    } else {
        keyboard.focusAndWatch(program.window());
    }

    // The window shows before the event loop runs: press until the program answers.
    bool answered = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 15s;
         !answered && std::chrono::steady_clock::now() < deadline;) {
        recorder.arm(kHeard);
        keyboard.tap(kHotkey, {});
        answered = recorder.waitForOnset(1s).has_value();
    }
    if (!answered)
        return state.SkipWithError(
            ("the program never played; its output:\n" + program.log()).c_str());
    if (!stopAndWaitForSilence(keyboard, recorder))
        return state.SkipWithError("the player did not stop on Shift+hotkey");

    std::vector<double> total, delivery, arrival, queued, sinkLatency, recordLatency;
    int undated = 0;
    std::mt19937 random(7);
    // Presses fall anywhere in the program's refill period, as an operator's do.
    std::uniform_int_distribution<int> offsetUs(0, 20000);
    std::uniform_int_distribution<int> sampleGapUs(0, 5000);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
        recorder.arm(kHeard);
        const auto pressed = keyboard.tap(kHotkey, {});
        // The grab takes the key from the focused window: nothing to see there.
        const auto delivered = otherWindow ? std::nullopt : keyboard.nextKeyPress(1s, kHotkey);
        const auto onset = recorder.waitForOnset(3s);
        if (!onset) {
            state.SkipWithError("no sound within 3 s of the key press");
            break;
        }
        double seconds = std::chrono::duration<double>(onset->playedAt - pressed).count();
        if (seconds <= 0.0) {
            ++undated;
            seconds = std::chrono::duration<double>(onset->arrivedAt - pressed).count();
        }
        state.SetIterationTime(seconds);
        total.push_back(seconds * 1000.0);
        if (delivered) delivery.push_back(ms(*delivered - pressed));
        arrival.push_back(ms(onset->arrivedAt - pressed));
        recordLatency.push_back(onset->recordLatencySeconds * 1000.0);
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(sampleGapUs(random)));
            if (const auto buffering = recorder.playbackLatency("Rondelia")) {
                queued.push_back(buffering->bufferSeconds * 1000.0);
                sinkLatency.push_back(buffering->sinkSeconds * 1000.0);
            }
        }
        if (!stopAndWaitForSilence(keyboard, recorder)) {
            state.SkipWithError("the player did not stop on Shift+hotkey");
            break;
        }
    }
    if (total.empty() || queued.empty()) return;
    // Percentiles rather than the extremes: a refill that comes late on a busy machine
    // would otherwise stand for the stream's usual low-water mark.
    const double queueLow = percentile(queued, 0.05);
    const double queueHigh = percentile(queued, 0.95);
    const double mixToSound = queueLow + mean(sinkLatency);
    state.counters["key_to_sound"] = mean(total);
    state.counters["key_to_sound_median"] = percentile(total, 0.5);
    state.counters["key_to_sound_p99"] = percentile(total, 0.99);
    state.counters["key_to_sound_max"] = *std::max_element(total.begin(), total.end());
    if (!delivery.empty()) state.counters["x_delivery"] = mean(delivery);
    state.counters["queue_low"] = queueLow;
    state.counters["queue_mean"] = mean(queued);
    state.counters["queue_high"] = queueHigh;
    state.counters["sink_latency"] = mean(sinkLatency);
    state.counters["mix_to_sound"] = mixToSound;
    state.counters["refill_wait"] = (queueHigh - queueLow) / 2.0;
    state.counters["rest"] = mean(total) - (delivery.empty() ? 0.0 : mean(delivery)) - mixToSound;
    state.counters["record_latency"] = mean(recordLatency);
    state.counters["key_to_arrival"] = mean(arrival);
    state.counters["key_to_arrival_median"] = percentile(arrival, 0.5);
    state.counters["key_to_arrival_p99"] = percentile(arrival, 0.99);
    state.counters["undated"] = double(undated);
}

// Enough presses for a 99th percentile that is not simply the slowest one.
BENCHMARK(keypressToSound)
    ->ArgName("other_window")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
