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
#include "display.h"
#include "fixtures.h"
#include "jack_server.h"
#include "monitor_recorder.h"
#include "program.h"
#include "pulse_server.h"

#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rondelia::bench::mean;
using rondelia::bench::MonitorRecorder;
using rondelia::bench::percentile;
using rondelia::desktop::Program;
using rondelia::desktop::VirtualDisplay;
using rondelia::testing::makeSquare;
using rondelia::testing::NullSink;
using rondelia::testing::PulseServer;
using rondelia::testing::TempDir;
using rondelia::testing::WavSample;
using rondelia::testing::writeWav;

constexpr int kRate = 48000;
constexpr float kLevel = 0.5f;
constexpr float kHeard = 0.25f;
constexpr float kSilent = 1e-4f;

std::string setupIni(const fs::path& file) {
    return "[common]\r\npanels=1\r\nfrequency=" + std::to_string(kRate) +
           "\r\n[panel0]\r\nwavfile=" + file.string() + "\r\nvolume=0\r\ndeviceid=0\r\n";
}

// A UDP port on 127.0.0.1 that nobody holds at this moment; 0 when none is found.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0) ::close(fd);
    return found ? ntohs(address.sin_port) : 0;
}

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
    for (const char* tool : {"Xvfb", "pulseaudio", "jackd"})
        if (rondelia::testing::findProgram(tool).empty())
            return state.SkipWithError((std::string(tool) + " is not installed").c_str());

    rondelia::testing::JackServer jack;
    if (!jack.running()) return state.SkipWithError(jack.error().c_str());
    jack.useForClients(); // this process's clients and the program
    const NullSink sink{"midi", "MIDI", "front-left,front-right", kRate, "float32le"};
    PulseServer server({sink});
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
    const int port = freeUdpPort();
    if (port == 0) return state.SkipWithError("no free UDP port");
    Program program({});
    program.writeSetupIni(setupIni(square));
    std::ofstream(program.folder() / "control.ini")
        << "[midi]\r\nenabled=1\r\napi=jack\r\nplayer1=note:1:60:start, note:1:61:stop\r\n"
        << "[osc]\r\nenabled=1\r\nport=" << port << "\r\n";
    if (std::string error; !program.start(error)) return state.SkipWithError(error.c_str());

    RtMidiOut controller(RtMidi::UNIX_JACK, "controller");
    if (!connectToProgram(controller))
        return state.SkipWithError(
            ("the program's MIDI port never appeared; its output:\n" + program.log()).c_str());
    lo_address target = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    const auto send = [&](bool start) {
        if (byOsc) {
            lo_send(target, start ? "/rondelia/player/1/start" : "/rondelia/player/1/stop", "");
            return;
        }
        const std::array<std::uint8_t, 3> on{0x90, std::uint8_t(start ? 60 : 61), 100};
        controller.sendMessage(on.data(), on.size());
    };
    const auto stop = [&] {
        send(false);
        return recorder.waitForSilence(kSilent, 60ms, 3s);
    };

    bool answered = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !answered && std::chrono::steady_clock::now() < deadline;) {
        recorder.arm(kHeard);
        send(true);
        answered = recorder.waitForOnset(1s).has_value();
    }
    if (!answered || !stop()) {
        lo_address_free(target);
        return state.SkipWithError(
            ("the program never played or stopped; its output:\n" + program.log()).c_str());
    }

    std::vector<double> total, queued, sinkLatency;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> offsetUs(0, 20000);
    std::uniform_int_distribution<int> sampleGapUs(0, 5000);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
        recorder.arm(kHeard);
        const auto sent = std::chrono::steady_clock::now();
        send(true);
        const auto onset = recorder.waitForOnset(3s);
        if (!onset) {
            state.SkipWithError("no sound within 3 s of the note or message");
            break;
        }
        const double seconds = std::chrono::duration<double>(onset->playedAt - sent).count();
        if (seconds <= 0.0) {
            state.SkipWithError("the sound was dated before the note or message");
            break;
        }
        state.SetIterationTime(seconds);
        total.push_back(seconds * 1000.0);
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(sampleGapUs(random)));
            if (const auto buffering = recorder.playbackLatency("Rondelia")) {
                queued.push_back(buffering->bufferSeconds * 1000.0);
                sinkLatency.push_back(buffering->sinkSeconds * 1000.0);
            }
        }
        if (!stop()) {
            state.SkipWithError("the player did not stop");
            break;
        }
    }
    lo_address_free(target);
    if (total.empty() || queued.empty()) return;
    const double queueLow = percentile(queued, 0.05);
    const double mixToSound = queueLow + mean(sinkLatency);
    state.SetLabel(byOsc ? "OSC message" : "MIDI note");
    state.counters["to_sound"] = mean(total);
    state.counters["to_sound_median"] = percentile(total, 0.5);
    state.counters["to_sound_p99"] = percentile(total, 0.99);
    state.counters["to_sound_max"] = *std::max_element(total.begin(), total.end());
    state.counters["queue_low"] = queueLow;
    state.counters["queue_high"] = percentile(queued, 0.95);
    state.counters["sink_latency"] = mean(sinkLatency);
    state.counters["mix_to_sound"] = mixToSound;
    state.counters["rest"] = mean(total) - mixToSound;
}

BENCHMARK(midiToSound)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
