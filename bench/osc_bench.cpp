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

#include "bench_support.h"
#include "display.h"
#include "fixtures.h"
#include "monitor_recorder.h"
#include "program.h"
#include "pulse_server.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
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

void oscToSound(benchmark::State& state) {
    for (const char* tool : {"Xvfb", "pulseaudio"})
        if (rondelia::testing::findProgram(tool).empty())
            return state.SkipWithError((std::string(tool) + " is not installed").c_str());

    const NullSink sink{"osc", "OSC", "front-left,front-right", kRate, "float32le"};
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
        << "[osc]\r\nenabled=1\r\nport=" << port << "\r\n";
    if (std::string error; !program.start(error)) return state.SkipWithError(error.c_str());

    lo_address target = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    const auto send = [target](const char* path) { lo_send(target, path, ""); };
    const auto stop = [&] {
        send("/rondelia/player/1/stop");
        return recorder.waitForSilence(kSilent, 60ms, 3s);
    };

    bool answered = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         !answered && std::chrono::steady_clock::now() < deadline;) {
        recorder.arm(kHeard);
        send("/rondelia/player/1/start");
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
        send("/rondelia/player/1/start");
        const auto onset = recorder.waitForOnset(3s);
        if (!onset) {
            state.SkipWithError("no sound within 3 s of the message");
            break;
        }
        const double seconds = std::chrono::duration<double>(onset->playedAt - sent).count();
        if (seconds <= 0.0) {
            state.SkipWithError("the sound was dated before the message");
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
            state.SkipWithError("the player did not stop on /stop");
            break;
        }
    }
    lo_address_free(target);
    if (total.empty() || queued.empty()) return;
    const double queueLow = percentile(queued, 0.05);
    const double mixToSound = queueLow + mean(sinkLatency);
    state.counters["osc_to_sound"] = mean(total);
    state.counters["osc_to_sound_median"] = percentile(total, 0.5);
    state.counters["osc_to_sound_max"] = *std::max_element(total.begin(), total.end());
    state.counters["queue_low"] = queueLow;
    state.counters["queue_high"] = percentile(queued, 0.95);
    state.counters["sink_latency"] = mean(sinkLatency);
    state.counters["mix_to_sound"] = mixToSound;
    state.counters["rest"] = mean(total) - mixToSound;
}

BENCHMARK(oscToSound)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
