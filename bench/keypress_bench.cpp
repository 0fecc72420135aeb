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
//   (On PulseAudio a start is written over the program's queue beyond what the sink can
//   have taken, so key_to_sound is near x_delivery plus the sink's block, and mix_to_sound
//   and refill_wait say what a start would wait without that.)
//
// Run: bench/keypress_bench [--benchmark_repetitions=3]. Needs Xvfb, numlockx, xdotool and
// pulseaudio; the benchmark is skipped with a message when one is missing. With
// RONDELIA_SOUND_SERVER=pipewire the sound server is PipeWire with its PulseAudio service
// and its session manager (pipewire, pipewire-pulse, wireplumber and dbus-run-session).

#include "bench_support.h"
#include "to_sound.h"
#include "x_keyboard.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace rondelia::bench {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHotkey = "F1";
constexpr int kHotkeyCode = 112; // the stored code of F1

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void keypressToSound(benchmark::State& state) {
    const char* serverChoice = std::getenv("RONDELIA_SOUND_SERVER");
    const bool pipeWire = serverChoice && std::string(serverChoice) == "pipewire";
    if (!toolsInstalled(state, {"Xvfb", "numlockx", "xdotool"})) return;
    if (pipeWire ? !toolsInstalled(state, {"pipewire", "pipewire-pulse", "wireplumber",
                                           "dbus-run-session", "pactl"})
                 : !toolsInstalled(state, {"pulseaudio"}))
        return;
    state.SetLabel(pipeWire ? "pipewire-pulse" : "pulseaudio");
    ToSoundStage stage;
    if (!stage.start(state, "keypress", "Key press",
                     pipeWire ? testing::PulseServer::Kind::PipeWire
                              : testing::PulseServer::Kind::PulseAudio))
        return;
    const bool otherWindow = state.range(0) != 0;
    if (!stage.startProgram(state, otherWindow ? "[hotkeys]\r\nglobal=1\r\n" : "",
                            "hotkeycode=" + std::to_string(kHotkeyCode) +
                                "\r\nhotkeycaption=" + kHotkey + "\r\n"))
        return;
    desktop::XKeyboard keyboard(stage.display().name());
    if (!keyboard.ready()) return state.SkipWithError(keyboard.error().c_str());
    if (otherWindow) {
        const unsigned long other = keyboard.openWindow();
        if (other == 0) return state.SkipWithError("could not open another client's window");
        keyboard.focusAndWatch(other);
    } else {
        keyboard.focusAndWatch(stage.program().window());
    }

    ToSoundCommand command{
        [&] { return keyboard.tap(kHotkey, {}); },
        // Shift and the hotkey stop the player.
        [&] { keyboard.tap(kHotkey, {"Shift_L"}); },
        "the key press",
        "the player did not stop on Shift+hotkey",
    };
    if (!stage.waitUntilPlaying(command, 15s))
        return state.SkipWithError(
            ("the program never played; its output:\n" + stage.program().log()).c_str());
    if (!stage.stop(command)) return state.SkipWithError(command.notStopped.c_str());

    // While measuring, also when the key reached the focused window; with other_window the
    // grab takes the key from it: nothing to see there.
    std::optional<MonitorRecorder::Clock::time_point> delivered;
    if (!otherWindow) {
        command.start = [&] {
            const auto pressed = keyboard.tap(kHotkey, {});
            delivered = keyboard.nextKeyPress(1s, kHotkey);
            return pressed;
        };
    }
    std::vector<double> delivery, arrival, recordLatency;
    const auto samples = stage.measure(
        state, command,
        [&](const MonitorRecorder::Onset& onset, MonitorRecorder::Clock::time_point pressed) {
            if (delivered) delivery.push_back(ms(*delivered - pressed));
            arrival.push_back(ms(onset.arrivedAt - pressed));
            recordLatency.push_back(onset.recordLatencySeconds * 1000.0);
        });
    const double deliveryMs = mean(delivery); // 0 when no client saw the key
    if (!reportToSound(state, samples, "key_to_sound", deliveryMs)) return;
    const double queueLow = percentile(samples.queuedMs, 0.05);
    const double queueHigh = percentile(samples.queuedMs, 0.95);
    if (!delivery.empty()) state.counters["x_delivery"] = deliveryMs;
    state.counters["queue_mean"] = mean(samples.queuedMs);
    state.counters["refill_wait"] = (queueHigh - queueLow) / 2.0;
    state.counters["record_latency"] = mean(recordLatency);
    state.counters["key_to_arrival"] = mean(arrival);
    state.counters["key_to_arrival_median"] = percentile(arrival, 0.5);
    state.counters["key_to_arrival_p99"] = percentile(arrival, 0.99);
    state.counters["undated"] = double(samples.undated);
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
} // namespace rondelia::bench

BENCHMARK_MAIN();
