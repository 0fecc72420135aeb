#pragma once
// Timing a command to the real program, from just before it is sent to the moment the sink
// plays the first sample of the player's file: the program plays a square wave that is loud
// from its very first frame, and a recorder on the sink's monitor dates that frame (see
// monitor_recorder.h). The command's way in (a key press, an OSC message, a MIDI note) is
// the benchmark's own.
//
// Threads: [bench], the benchmark's own thread.

#include "fixtures.h"
#include "monitor_recorder.h"
#include "program.h"
#include "program_stage.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rondelia::bench {

struct ToSoundSamples {
    std::vector<double> totalMs;       // command sent until the sink played the first sample
    std::vector<double> queuedMs;      // what the server holds of the program's stream
    std::vector<double> sinkLatencyMs; // the sink's own latency
    // Commands whose sound the record latency dated before they went (PipeWire's service
    // reports such latencies): their total is the sound's arrival at the recorder instead.
    int undated = 0;
};

// One command and its undoing, as a benchmark sends them.
struct ToSoundCommand {
    // Sends the command that starts the player; returns the moment just before it went.
    std::function<MonitorRecorder::Clock::time_point()> start;
    // Sends the command that stops the player (waitForSilence follows).
    std::function<void()> stop;
    std::string name;       // in the messages: "the key press"
    std::string notStopped; // the message when the player does not stop

    // A command that `send(true)` starts and `send(false)` stops, dated just before the
    // start is sent.
    static ToSoundCommand sentBy(std::function<void(bool start)> send, std::string name,
                                 std::string notStopped);
};

class ToSoundStage {
public:
    // [bench] Starts the stage (see ProgramStage), a recorder on the sink's monitor and
    // writes the player's file; false, with `state` skipped with the reason, on a failure.
    bool start(benchmark::State& state, const std::string& sink, const std::string& description,
               testing::PulseServer::Kind kind = testing::PulseServer::Kind::PulseAudio);

    const desktop::VirtualDisplay& display() const { return m_stage.display(); }
    // [bench] Starts the real program with one player, which plays the file on the first
    // output at full level (the fader's top is 0); `playerKeys` are more lines of its
    // section, each ending in \r\n, and `controlIni`, when not empty, its control.ini. False,
    // with `state` skipped with the reason, when it does not start.
    bool startProgram(benchmark::State& state, const std::string& controlIni,
                      const std::string& playerKeys = {});
    desktop::Program& program() { return *m_program; }

    // [bench] Sends `command`'s start until the program plays, for up to `patience` (the
    // window shows before the event loop runs).
    bool waitUntilPlaying(const ToSoundCommand& command, std::chrono::seconds patience);
    // [bench] waitUntilPlaying for 20 s, then stop; false, with `state` skipped with the
    // program's output, when it never played or did not stop.
    bool playOnce(benchmark::State& state, const ToSoundCommand& command);
    // [bench] Sends `command`'s stop and waits until the sink is silent.
    bool stop(const ToSoundCommand& command);
    // [bench] Runs the benchmark's iterations, each a start at a random moment of the
    // program's refill period, as an operator's come, timed to the sound (also the
    // iteration's time), then the server's buffering sampled while the file plays, then a
    // stop. `heard` sees each onset with the moment its command went.
    ToSoundSamples
    measure(benchmark::State& state, const ToSoundCommand& command,
            const std::function<void(const MonitorRecorder::Onset&,
                                     MonitorRecorder::Clock::time_point)>& heard = {});

private:
    ProgramStage m_stage;
    std::optional<MonitorRecorder> m_recorder;
    std::optional<testing::TempDir> m_files;
    std::filesystem::path m_square;
    std::optional<desktop::Program> m_program; // goes first, before what it plays on
};

// [bench] Sets the counters (ms) that these benchmarks share: `figure`, `figure`_median,
// `figure`_p99 and `figure`_max over the iterations (the max a percentile would hide), queue_low and
// queue_high (5th and 95th percentiles of what the server holds: a refill on a busy machine
// that comes late would otherwise stand for the stream's usual low-water mark),
// sink_latency (mean), mix_to_sound (queue_low + sink_latency: a frame mixed at a refill is
// heard this much later) and rest (the figure less `otherMs` and mix_to_sound). False, with
// nothing set, when there are no samples.
bool reportToSound(benchmark::State& state, const ToSoundSamples& samples,
                   const std::string& figure, double otherMs = 0.0);

} // namespace rondelia::bench
