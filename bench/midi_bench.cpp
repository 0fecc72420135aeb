// MIDI note to first sample, end to end: the real program runs on a virtual X display with
// MIDI turned on in its control.ini (JACK's MIDI ports, on a private jackd with its dummy
// driver at a 128-frame period) and plays through a private sound server with one stereo
// null sink; this process is a controller on that JACK server (RtMidi) connected to the
// program's "Rondelia" input port, sends a note-on mapped to start player 1, and listens
// to the sink's monitor for the first sample of the player's file (a square wave at half
// scale from its very first frame). The figure is the time from just before the note is
// handed to JACK to the moment the sink plays that sample, measured as osc_bench measures
// an OSC message; the note waits for the server's next period (2.7 ms at most) on its way.
//
// A running JACK server costs a loaded two-core machine enough that the sound server's
// buffering grows, so the same program on the same servers is also measured with an OSC
// message instead of the note (argument 1): the difference between the two is what the
// MIDI path itself adds, whatever the machine's load.
//
// Counters (ms; over all iterations):
//   to_sound, to_sound_median, to_sound_p99, to_sound_max  the figure (also the time)
//   queue_low, queue_high, sink_latency, mix_to_sound, rest  as in osc_bench
//
// Run: bench/midi_bench [--benchmark_repetitions=3]. Needs Xvfb, pulseaudio and jackd; the
// benchmark is skipped with a message when one is missing.

#include "bench_support.h"
#include "jack_server.h"
#include "osc_sender.h"
#include "to_sound.h"

#include <RtMidi.h>
#include <benchmark/benchmark.h>

#include <array>
#include <thread>

namespace rondelia::bench {
namespace {

using namespace std::chrono_literals;

// Connects `out` to the program's input port once it exists (bounded).
bool connectToProgram(RtMidiOut& out) {
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        for (unsigned i = 0; i < out.getPortCount(); ++i) {
            if (out.getPortName(i) != "Rondelia MIDI in:Rondelia") continue;
            out.openPort(i, "out");
            return out.isPortOpen();
        }
    }
    return false;
}

void midiToSound(benchmark::State& state) {
    const bool byOsc = state.range(0) == 1;
    if (!toolsInstalled(state, {"Xvfb", "pulseaudio", "jackd"})) return;

    testing::JackServer jack;
    if (!jack.running()) return state.SkipWithError(jack.error().c_str());
    jack.useForClients(); // this process's clients and the program
    const OscSender osc;
    if (osc.port() == 0) return state.SkipWithError("no free UDP port");
    ToSoundStage stage;
    if (!stage.start(state, "midi", "MIDI") ||
        !stage.startProgram(state, "[midi]\r\nenabled=1\r\napi=jack\r\n"
                                   "player1=note:1:60:start, note:1:61:stop\r\n" +
                                       osc.controlIni()))
        return;

    RtMidiOut controller(RtMidi::UNIX_JACK, "controller");
    if (!connectToProgram(controller))
        return state.SkipWithError(
            ("the program's MIDI port never appeared; its output:\n" + stage.program().log())
                .c_str());
    const auto send = [&](bool start) {
        if (byOsc) return osc.send(start);
        const std::array<std::uint8_t, 3> on{0x90, std::uint8_t(start ? 60 : 61), 100};
        controller.sendMessage(on.data(), on.size());
    };
    const auto command =
        ToSoundCommand::sentBy(send, "the note or message", "the player did not stop");
    if (!stage.playOnce(state, command)) return;
    const auto samples = stage.measure(state, command);
    if (!reportToSound(state, samples, "to_sound")) return;
    state.SetLabel(byOsc ? "OSC message" : "MIDI note");
    state.counters["to_sound_p99"] = percentile(samples.totalMs, 0.99);
}

BENCHMARK(midiToSound)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace rondelia::bench

BENCHMARK_MAIN();
