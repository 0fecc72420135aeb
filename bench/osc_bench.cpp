// OSC message to first sample, end to end: the real program runs on a virtual X display
// with OSC turned on in its control.ini and plays through a private sound server with one
// stereo null sink; this process sends /rondelia/player/1/start over UDP (liblo) and
// listens to the sink's monitor for the first sample of the player's file (a square wave
// at half scale from its very first frame). The figure is the time from just before the
// datagram is sent to the moment the sink plays that sample, dated by the monitor stream's
// latency (see monitor_recorder.h), measured as keypress_bench measures a key press.
//
// Counters (ms; over all iterations):
//   osc_to_sound, osc_to_sound_median, osc_to_sound_max  the measured figure (also the time)
//   queue_low, queue_high  what the server holds of the program's stream (5th and 95th
//                  percentiles), sampled while the file plays
//   sink_latency   the sink's own latency (mean)
//   mix_to_sound   queue_low + sink_latency: a frame mixed at a refill is heard this much later
//   rest           osc_to_sound - mix_to_sound: the datagram's way in, the queued call to
//                  the GUI thread, PlaySound and the wait for the next refill
//
// Run: bench/osc_bench [--benchmark_repetitions=3]. Needs Xvfb and pulseaudio; the
// benchmark is skipped with a message when one is missing.

#include "osc_sender.h"
#include "to_sound.h"

#include <benchmark/benchmark.h>

namespace rondelia::bench {
namespace {

void oscToSound(benchmark::State& state) {
    if (!toolsInstalled(state, {"Xvfb", "pulseaudio"})) return;
    const OscSender osc;
    if (osc.port() == 0) return state.SkipWithError("no free UDP port");
    ToSoundStage stage;
    if (!stage.start(state, "osc", "OSC") || !stage.startProgram(state, osc.controlIni())) return;

    const auto command = ToSoundCommand::sentBy([&](bool start) { osc.send(start); }, "the message",
                                                "the player did not stop on /stop");
    if (!stage.playOnce(state, command)) return;
    reportToSound(state, stage.measure(state, command), "osc_to_sound");
}

BENCHMARK(oscToSound)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace rondelia::bench

BENCHMARK_MAIN();
