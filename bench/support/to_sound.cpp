/*
 * ToSoundStage builds on ProgramStage. start adds a monitor recorder with 2 ms fragments and
 * writes the square-wave file, and startProgram launches the program to play it. measure runs each
 * iteration as arm, start, onset date less send time, buffering samples and stop. reportToSound
 * turns the collected samples into the benchmark's counters.
 */
#include "to_sound.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

namespace rondelia::bench {

namespace {

using namespace std::chrono_literals;

constexpr float kLevel = 0.5f;   // the file's amplitude
// At half of kLevel, so the square wave's first frame already crosses it.
constexpr float kHeard = 0.25f;  // a frame at or above this is the file
constexpr float kSilent = 1e-4f; // below this on every channel is silence

} // namespace

ToSoundCommand ToSoundCommand::sentBy(std::function<void(bool start)> send, std::string name,
                                      std::string notStopped) {
    // send is copied into both lambdas. start reads the clock before sending, so the date does not
    // include the send itself.
    return {[send] {
                const auto sent = MonitorRecorder::Clock::now();
                send(true);
                return sent;
            },
            [send] { send(false); }, std::move(name), std::move(notStopped)};
}

bool ToSoundStage::start(benchmark::State& state, const std::string& sink,
                         const std::string& description, testing::PulseServer::Kind kind) {
    if (!m_stage.start(state, sink, description, kind)) return false;
    // Without adjustLatency, the sink keeps the timing the program's stream asks for.
    m_recorder.emplace(sink, kProgramRate, 2, 2.0, false);
    if (!m_recorder->running()) {
        state.SkipWithError(m_recorder->error().c_str());
        return false;
    }
    // A 1 kHz square wave at kLevel for ten seconds, loud from its first frame.
    m_files.emplace();
    // 10 * 48000 = 480000 frames, or ten seconds at the sink's rate.
    m_square = testing::writeWav(
        *m_files, "square.wav",
        testing::makeSquare(kProgramRate, 2, 10 * kProgramRate, kProgramRate / 2000, kLevel),
        testing::WavSample::Float32);
    return true;
}

bool ToSoundStage::startProgram(benchmark::State& state, const std::string& controlIni,
                                const std::string& playerKeys) {
    m_program.emplace(desktop::SessionSetup{});
    m_program->writeSetupIni("[common]\r\npanels=1\r\nfrequency=" + std::to_string(kProgramRate) +
                             "\r\n[panel0]\r\n" + playerKeys + "wavfile=" + m_square.string() +
                             "\r\nvolume=0\r\ndeviceid=0\r\n");
    // The file is written only when a controlIni is given.
    if (!controlIni.empty())
        std::ofstream(m_program->folder() / "control.ini", std::ios::binary) << controlIni;
    std::string error;
    if (m_program->start(error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

bool ToSoundStage::waitUntilPlaying(const ToSoundCommand& command, std::chrono::seconds patience) {
    bool answered = false;
    // Each round arms, sends and waits 1 s, and the loop ends at the first onset heard or once
    // patience has passed.
    for (const auto deadline = std::chrono::steady_clock::now() + patience;
         !answered && std::chrono::steady_clock::now() < deadline;) {
        m_recorder->arm(kHeard);
        command.start();
        answered = m_recorder->waitForOnset(1s).has_value();
    }
    return answered;
}

bool ToSoundStage::playOnce(benchmark::State& state, const ToSoundCommand& command) {
    // stop runs only when the program played, since && short-circuits.
    if (waitUntilPlaying(command, 20s) && stop(command)) return true;
    state.SkipWithError(
        ("the program never played or stopped; its output:\n" + m_program->log()).c_str());
    return false;
}

bool ToSoundStage::stop(const ToSoundCommand& command) {
    command.stop();
    // Silence means 60 ms, or 2880 frames at 48000 Hz, below kSilent, reached within 3 s.
    return m_recorder->waitForSilence(kSilent, 60ms, 3s);
}

ToSoundSamples ToSoundStage::measure(
    benchmark::State& state, const ToSoundCommand& command,
    const std::function<void(const MonitorRecorder::Onset&, MonitorRecorder::Clock::time_point)>&
        heard) {
    ToSoundSamples samples;
    // The fixed seed gives every run the same sequence of offsets.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> offsetUs(0, 20000);
    std::uniform_int_distribution<int> sampleGapUs(0, 5000);
    for (auto _ : state) {
        // A random wait of 0 to 20 ms spreads the starts over the program's refill period.
        std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
        m_recorder->arm(kHeard);
        const auto sent = command.start();
        const auto onset = m_recorder->waitForOnset(3s);
        if (!onset) {
            state.SkipWithError(("no sound within 3 s of " + command.name).c_str());
            break;
        }
        double seconds = std::chrono::duration<double>(onset->playedAt - sent).count();
        // A sound dated at or before its send is counted as undated, and its arrival time is used
        // instead.
        if (seconds <= 0.0) {
            ++samples.undated;
            seconds = std::chrono::duration<double>(onset->arrivedAt - sent).count();
        }
        state.SetIterationTime(seconds);
        samples.totalMs.push_back(seconds * 1000.0);
        if (heard) heard(*onset, sent);
        // Eight buffering samples, 0 to 5 ms apart, taken while the file plays. A query that finds
        // no stream adds nothing.
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(sampleGapUs(random)));
            if (const auto buffering = m_recorder->playbackLatency("Rondelia")) {
                samples.queuedMs.push_back(buffering->bufferSeconds * 1000.0);
                samples.sinkLatencyMs.push_back(buffering->sinkSeconds * 1000.0);
            }
        }
        if (!stop(command)) {
            state.SkipWithError(command.notStopped.c_str());
            break;
        }
    }
    return samples;
}

bool reportToSound(benchmark::State& state, const ToSoundSamples& samples,
                   const std::string& figure, double otherMs) {
    const auto& total = samples.totalMs;
    // Both lists are needed: queue_low uses queuedMs.
    if (total.empty() || samples.queuedMs.empty()) return false;
    const double queueLow = percentile(samples.queuedMs, 0.05);
    const double mixToSound = queueLow + mean(samples.sinkLatencyMs);
    state.counters[figure] = mean(total);
    state.counters[figure + "_median"] = percentile(total, 0.5);
    state.counters[figure + "_p99"] = percentile(total, 0.99);
    state.counters[figure + "_max"] = *std::max_element(total.begin(), total.end());
    state.counters["queue_low"] = queueLow;
    state.counters["queue_high"] = percentile(samples.queuedMs, 0.95);
    state.counters["sink_latency"] = mean(samples.sinkLatencyMs);
    state.counters["mix_to_sound"] = mixToSound;
    // For example, a mean total of 30 ms, otherMs of 5 and mix_to_sound of 12 give a rest of 13
    // ms.
    state.counters["rest"] = mean(total) - otherMs - mixToSound;
    return true;
}

} // namespace rondelia::bench
