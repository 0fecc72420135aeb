// On air on a busy machine, and what a stop-all costs.
//
// BM_OnAirStress: the library on its PulseAudio backend, talking to a private server with
// two null sinks. On the first, 64 looped MP3 carts (44.1 kHz, so every one is decoded and
// converted to the sinks' 48 kHz) and three looped files whose lap is just over the one
// second head; on the second, a sentinel: a constant-level WAV, looped, never stopped.
// Both cores are kept busy by two child processes (sh -c 'while :; do :; done') at normal
// priority, as other programs on the machine would. During the run, every two seconds in
// turn: a restart of every cart over what it plays, a stop of every cart, a restart of
// every cart from silence; and ten long files (joined LAME MP3s, 10 to 19 minutes, whose
// length has to be counted by decoding them whole) are loaded at even intervals. The
// sentinel's sink is recorded through its monitor with parec; a 10 ms window whose level
// falls below 90% of the sentinel's level is a gap that a listener would hear.
//
// Counters (the goal for every count is zero):
//   <sink>_underflows     times the server found that output's buffer empty
//   <sink>_latencyUs      the buffering that output asks for at the end (it grows after
//                         underflows)
//   dry_rings             times a playing stream's ring ran dry, all streams
//   dry_carts, dry_short_laps, dry_sentinel   the same by kind of stream
//   recording_gaps        10 ms windows of the sentinel's recording below 90% of its level
//   recording_gap_runs    the same windows, counted as separate dips
//   recording_gap_runs_at_stalls   those that fell at a machine stall (below)
//   machine_stalls, machine_stall_ms_max   times a thread above the whole sound path in
//                         priority woke more than 20 ms late, and the longest: the machine
//                         itself was held up (see StallProbe)
//   stop_all_ms_max, restart_all_ms_max, create_long_ms_max   the longest GUI-side call
//                         loops: 64 stops, 64 restarts, one long file's creation
//   stop_all_cpu_ms, ...  the CPU time of that longest one on the GUI thread: the rest of
//                         its wall time the thread was kept waiting
//   long_counted          long files whose exact length was known by the end of the run
// While it runs it prints each new dropout to stderr with the last operation before it,
// and at the end the machine stalls and where in the run the recording's gaps fell.
//
// BM_StopAllLoaded / BM_StopAllPlaying: 1024 streams of a 3-second file on a virtual
// device; the time of BASS_ChannelStop on all of them plus audio::waitForDecoder(), i.e.
// the decoder work that the stops cause. Loaded streams have never played (a stop has
// nothing to undo); stop_preemptions counts the times the stopping thread lost its core
// meanwhile (to the decoder workers that each stop wakes). Playing streams need the one
// mixed buffer that fades them out (fade_mix_ms, pulled at the mixing thread's priority),
// after which the decoder workers prepare every next start (prepare_ms) and, once the next
// buffer has let go of what the rings held, fill the rings for it (refill_ms): wall times
// of the GUI thread and the workers together; decoder_cpu_ms is the CPU time of the
// process over both. Argument: 0 for a 44.1 kHz MP3 (the next start needs the resampler
// brought past the head), 1 for a 48 kHz WAV (a seek).
//
// Run: build/bench/on_air_bench. RONDELIA_STRESS_SECONDS sets the stress run's length
// (default 60). Needs pulseaudio, parec and lame; the stress benchmark is skipped with a
// message when one is missing.

#include "bench_support.h"
#include "child_programs.h"
#include "dropouts.h"
#include "fixtures.h"
#include "mixer_harness.h"
#include "pulse_backend.h"
#include "pulse_server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace rt = rondelia::testing;
using namespace rondelia;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kCarts = 64;
constexpr int kLongFiles = 10;
constexpr float kSentinelLevel = 0.5f;
constexpr double kGapFraction = 0.9;
constexpr std::size_t kWindowFrames = kRate / 100; // 10 ms
// The recording goes on this long after the operations, so that it covers the whole run
// whatever parec's start-up takes.
constexpr double kRecordTailSeconds = 1.0;
constexpr double kPhaseSeconds = 2.0; // between a stop-all and the restarts around it

const rt::NullSink kCartsSink{"rondelia_a_carts", "Carts", "front-left,front-right"};
const rt::NullSink kSentinelSink{"rondelia_b_sentinel", "Sentinel", "front-left,front-right"};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double stressSeconds() {
    const char* text = std::getenv("RONDELIA_STRESS_SECONDS");
    const double seconds = text ? std::atof(text) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

// ------------------------------------------------------------------ input files

// Copies of one encoded file, one after the other: every copy keeps its own LAME tag, whose
// byte count then does not match the whole, so the length has to be counted by decoding.
std::string joinCopies(const rt::TempDir& dir, const std::string& name, const std::string& part,
                       int copies) {
    std::ifstream in(part, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < copies; ++i) out.write(bytes.data(), std::streamsize(bytes.size()));
    if (bytes.empty() || !out) throw std::runtime_error("cannot write " + path);
    return path;
}

struct OnAirFiles {
    rt::TempDir dir;
    std::vector<std::string> carts;     // the 64 carts are spread over these
    std::vector<std::string> longFiles; // joined MP3s
    std::vector<std::string> shortLaps; // laps just over the head
    std::string sentinel;
    std::string error; // why they could not be made

    OnAirFiles() {
        try {
            for (const double seconds : {6.0, 15.0, 40.0, 90.0}) {
                const std::string name = "cart" + std::to_string(int(seconds)) + "s.mp3";
                carts.push_back(rt::writeMp3(
                    dir, name, rt::makeSweep(44100, 2, std::int64_t(seconds * 44100))));
            }
            const std::string minute =
                rt::writeMp3(dir, "minute.mp3", rt::makeTone(44100, 2, 60 * 44100, 330.0));
            for (int i = 0; i < kLongFiles; ++i)
                longFiles.push_back(
                    joinCopies(dir, "long" + std::to_string(i) + ".mp3", minute, 10 + i));
            // Each lap is the head (one second at 48 kHz) and a few frames more: after the
            // first lap the whole lap comes through the ring.
            const struct {
                int rate;
                std::int64_t frames;
            } laps[] = {{44100, 44100 + 10}, {48000, 48000 + 1}, {22050, 22050 + 6}};
            for (const auto& lap : laps)
                shortLaps.push_back(rt::writeWav(dir, "lap" + std::to_string(lap.rate) + ".wav",
                                                 rt::makeTone(lap.rate, 2, lap.frames, 550.0),
                                                 rt::WavSample::Float32));
            rt::Signal steady;
            steady.rate = kRate;
            steady.samples.assign(std::size_t(3 * kRate) * 2, kSentinelLevel);
            sentinel = rt::writeWav(dir, "sentinel.wav", steady, rt::WavSample::Float32);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

// Made once for the process: the long files take a while to make.
const OnAirFiles& onAirFiles() {
    static const OnAirFiles files;
    return files;
}

// ------------------------------------------------------------------ the busy machine

// Other programs that want both cores: child processes at normal priority, so that they
// meet the engine's threads in the scheduler as any other program would.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        std::vector<std::string> args{"sh", "-c", "while :; do :; done"};
        const std::string shell = rt::findProgram("sh");
        std::vector<char*> argv = rt::execArray(args);
        const pid_t parent = ::getpid();
        for (int i = 0; i < count && !shell.empty(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // none left behind by a crash
                if (::getppid() != parent) ::_exit(127);
                ::execv(shell.c_str(), argv.data());
                ::_exit(127);
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    std::size_t running() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

// ------------------------------------------------------------------ the recording

struct Gaps {
    int windows = 0;     // 10 ms windows below the threshold
    int runs = 0;        // separate dips
    double level = 0;    // the median window level: the sentinel as recorded
    double startsAt = 0; // seconds into the recording where the level was first reached
    struct Dip {
        double at; // seconds into the recording
        int windows;
        double lowest;
    };
    std::vector<Dip> dips;
};

// Windows of the mean absolute level of both channels, from the first one at the level on.
Gaps findGaps(const std::vector<float>& samples) {
    Gaps gaps;
    const std::size_t windows = samples.size() / 2 / kWindowFrames;
    std::vector<double> levels(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        double sum = 0;
        for (std::size_t i = 0; i < kWindowFrames * 2; ++i)
            sum += std::abs(samples[w * kWindowFrames * 2 + i]);
        levels[w] = sum / double(kWindowFrames * 2);
    }
    if (levels.empty()) return gaps;
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    gaps.level = sorted[sorted.size() / 2];

    const double threshold = kGapFraction * kSentinelLevel;
    std::size_t w = 0;
    while (w < windows && levels[w] < threshold) ++w;
    gaps.startsAt = double(w * kWindowFrames) / kRate;
    for (bool inDip = false; w < windows; ++w) {
        const bool low = levels[w] < threshold;
        if (low && !inDip) gaps.dips.push_back({double(w * kWindowFrames) / kRate, 0, levels[w]});
        if (low) {
            ++gaps.windows;
            ++gaps.dips.back().windows;
            gaps.dips.back().lowest = std::min(gaps.dips.back().lowest, levels[w]);
        }
        inDip = low;
    }
    gaps.runs = int(gaps.dips.size());
    return gaps;
}

// Records the sentinel's sink on a thread of its own while the run goes on.
class SentinelRecording {
public:
    SentinelRecording(double seconds, Clock::time_point runStart)
        : m_startedAt(secondsSince(runStart)) {
        const auto frames = std::size_t(seconds * kRate);
        const auto timeout = std::chrono::milliseconds(std::int64_t((seconds + 30) * 1000));
        m_thread = std::thread([this, frames, timeout] {
            m_samples = rt::recordMonitor(kSentinelSink, frames, timeout, m_error);
        });
    }
    ~SentinelRecording() {
        if (m_thread.joinable()) m_thread.join();
    }
    SentinelRecording(const SentinelRecording&) = delete;
    SentinelRecording& operator=(const SentinelRecording&) = delete;

    // Waits for the end of the recording.
    const std::vector<float>& samples() {
        if (m_thread.joinable()) m_thread.join();
        return m_samples;
    }
    const std::string& error() const { return m_error; }
    double startedAt() const { return m_startedAt; } // seconds into the run

private:
    double m_startedAt;
    std::vector<float> m_samples;
    std::string m_error;
    std::thread m_thread;
};

// ------------------------------------------------------------------ machine stalls

// A thread above every thread that the sound path has (the sound server's at 5, the
// mixer's at 4, the decoder workers' at 2) that asks to wake every 5 ms and notes each
// time it woke more than 20 ms late. Such a stall holds up the whole sound path whatever
// its priorities: on a virtual machine, the host taking the machine's CPUs away for a
// while. Only buffering survives it, so the gaps it explains are told apart from the
// others.
class StallProbe {
public:
    struct Stall {
        double endedAt; // seconds into the run
        double lateMs;
    };

    explicit StallProbe(Clock::time_point runStart)
        : m_thread([this, runStart] { watch(runStart); }) {}
    ~StallProbe() { stop(); }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // Ends the watch; what it saw.
    const std::vector<Stall>& stop() {
        m_quit.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_stalls;
    }
    bool realTime() const { return m_realTime.load(); }

private:
    void watch(Clock::time_point runStart) {
        sched_param param{};
        param.sched_priority = 10;
        m_realTime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0);
        constexpr auto kPeriod = 5ms;
        constexpr auto kLate = 20ms;
        Clock::time_point last = Clock::now();
        while (!m_quit.load()) {
            std::this_thread::sleep_for(kPeriod);
            const Clock::time_point now = Clock::now();
            if (now - last > kPeriod + kLate)
                m_stalls.push_back(
                    {secondsSince(runStart),
                     std::chrono::duration<double, std::milli>(now - last - kPeriod).count()});
            last = now;
        }
    }

    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_realTime{false};
    std::vector<Stall> m_stalls; // the probe's own until it has stopped
    std::thread m_thread;
};

// ------------------------------------------------------------------ the run

// Dropouts so far, by where they were heard.
struct DropoutTally {
    std::uint64_t dryCarts = 0;
    std::uint64_t dryShortLaps = 0;
    std::uint64_t drySentinel = 0;
    std::uint64_t dryRings = 0;
    std::vector<audio::OutputDropouts> outputs;

    bool operator==(const DropoutTally& other) const {
        if (dryCarts != other.dryCarts || dryShortLaps != other.dryShortLaps ||
            drySentinel != other.drySentinel || dryRings != other.dryRings ||
            outputs.size() != other.outputs.size())
            return false;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i].underflows != other.outputs[i].underflows) return false;
        return true;
    }
};

struct Streams {
    std::vector<HSTREAM> carts;
    std::vector<HSTREAM> shortLaps;
    HSTREAM sentinel = 0;
    std::vector<HSTREAM> longFiles;
};

std::uint64_t dryOf(const std::vector<HSTREAM>& streams) {
    std::uint64_t dry = 0;
    for (const HSTREAM h : streams) dry += audio::streamDryCount(h);
    return dry;
}

DropoutTally tally(const Streams& s) {
    DropoutTally t;
    t.dryCarts = dryOf(s.carts);
    t.dryShortLaps = dryOf(s.shortLaps);
    t.drySentinel = audio::streamDryCount(s.sentinel);
    const audio::Dropouts d = audio::dropouts();
    t.dryRings = d.dryRings;
    t.outputs = d.outputs;
    return t;
}

// The role of device `device`: the sink it was made from.
std::string sinkRole(DWORD device) {
    const char* description = BASS_GetDeviceDescription(device);
    if (description && kCartsSink.description == description) return "carts";
    if (description && kSentinelSink.description == description) return "sentinel";
    return "out" + std::to_string(device);
}

// What the run did and when, to place the dropouts and the gaps.
struct Event {
    double at; // seconds into the run
    std::string what;
};

// The last event at or before `at`.
const Event& eventBefore(const std::vector<Event>& events, double at) {
    auto after = std::upper_bound(events.begin(), events.end(), at,
                                  [](double t, const Event& e) { return t < e.at; });
    return after == events.begin() ? events.front() : *std::prev(after);
}

void printChange(double at, const DropoutTally& before, const DropoutTally& now,
                 const Event& last) {
    std::fprintf(stderr, "on_air: %7.2f s:", at);
    const auto show = [](const char* what, std::uint64_t was, std::uint64_t is) {
        if (is != was) std::fprintf(stderr, " %s +%llu", what, (unsigned long long)(is - was));
    };
    show("dry carts", before.dryCarts, now.dryCarts);
    show("dry short laps", before.dryShortLaps, now.dryShortLaps);
    show("dry sentinel", before.drySentinel, now.drySentinel);
    show("dry rings", before.dryRings, now.dryRings);
    for (std::size_t i = 0; i < now.outputs.size() && i < before.outputs.size(); ++i) {
        const std::string what = "underflows " + sinkRole(now.outputs[i].device);
        show(what.c_str(), before.outputs[i].underflows, now.outputs[i].underflows);
    }
    std::fprintf(stderr, " (%.2f s after %s)\n", at - last.at, last.what.c_str());
}

// The longest run of a GUI-side call loop: its wall time, and the CPU time it took on the
// calling thread (the rest is time the thread waited or was not scheduled).
struct GuiCall {
    double wallMs = 0;
    double cpuMs = 0;
    template <typename Work> void time(Work&& work) {
        const double cpu0 = rondelia::bench::threadCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        work();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (wall < wallMs) return;
        wallMs = wall;
        cpuMs = (rondelia::bench::threadCpuSeconds() - cpu0) * 1000.0;
    }
};

HSTREAM createOn(DWORD device, const std::string& path, DWORD flags) {
    BASS_SetDevice(device);
    return BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags);
}

// Makes the streams, runs the operations for `seconds` while the sentinel's sink is
// recorded, and sets the counters. Returns an error, or nothing.
std::string runStress(benchmark::State& state, const OnAirFiles& files, double seconds) {
    rt::PulseServer server({kCartsSink, kSentinelSink});
    if (!server.running()) return server.error();
    server.useForClients();
    audio::useBackend(audio::makePulseBackend());
    struct BackToVirtual { // the outputs close before the server goes
        ~BackToVirtual() {
            audio::useBackend(
                std::make_shared<audio::VirtualBackend>(std::vector<audio::VirtualDevice>{}));
        }
    } backToVirtual;
    DWORD devices = 0;
    for (DWORD d = 1; BASS_GetDeviceDescription(d); ++d, ++devices)
        if (!BASS_Init(int(d), kRate, 0, nullptr, nullptr))
            return "BASS_Init(" + std::to_string(d) +
                   ") failed: " + std::to_string(BASS_ErrorGetCode());
    if (devices != 2) return "the server shows " + std::to_string(devices) + " sinks, not 2";
    DWORD cartsDevice = 0;
    DWORD sentinelDevice = 0;
    for (DWORD d = 1; d <= devices; ++d)
        (sinkRole(d) == "carts" ? cartsDevice : sentinelDevice) = d;

    Streams s;
    for (int i = 0; i < kCarts; ++i) {
        const HSTREAM h = createOn(cartsDevice, files.carts[std::size_t(i) % files.carts.size()],
                                   BASS_SAMPLE_LOOP);
        if (!h) return "cannot create a cart: " + std::to_string(BASS_ErrorGetCode());
        BASS_ChannelSetAttributes(h, 0, 5, -101);
        s.carts.push_back(h);
    }
    for (const std::string& path : files.shortLaps) {
        const HSTREAM h = createOn(cartsDevice, path, BASS_SAMPLE_LOOP);
        if (!h) return "cannot create a short lap: " + std::to_string(BASS_ErrorGetCode());
        BASS_ChannelSetAttributes(h, 0, 5, -101);
        s.shortLaps.push_back(h);
    }
    s.sentinel = createOn(sentinelDevice, files.sentinel, BASS_SAMPLE_LOOP);
    if (!s.sentinel) return "cannot create the sentinel: " + std::to_string(BASS_ErrorGetCode());

    BASS_ChannelPlay(s.sentinel, true);
    for (const HSTREAM h : s.shortLaps) BASS_ChannelPlay(h, true);
    for (const HSTREAM h : s.carts) BASS_ChannelPlay(h, true);
    std::this_thread::sleep_for(1s); // every cart past its first refill

    BusyLoops load(2);
    if (load.running() != 2) return "cannot start the busy loops";
    std::fprintf(stderr, "on_air: %.0f s, %d carts, 2 busy loops at normal priority\n", seconds,
                 kCarts);

    const Clock::time_point start = Clock::now();
    StallProbe probe(start);
    SentinelRecording recording(seconds + kRecordTailSeconds, start);
    GuiCall stopAll;
    GuiCall restartAll;
    GuiCall createLong;
    std::vector<Event> events{{0.0, "the start"}};
    DropoutTally seen = tally(s);
    int phase = -1;
    for (double t = 0; t < seconds; t = secondsSince(start)) {
        // In turn, one phase each: a restart over what plays, a stop-all, a restart from
        // silence.
        if (int(t / kPhaseSeconds) != phase) {
            phase = int(t / kPhaseSeconds);
            if (phase % 3 == 1) {
                events.push_back({t, "stop-all"});
                stopAll.time([&] {
                    for (const HSTREAM h : s.carts) BASS_ChannelStop(h);
                });
            } else {
                events.push_back(
                    {t, phase % 3 == 0 ? "restart over playing" : "restart from stopped"});
                restartAll.time([&] {
                    for (const HSTREAM h : s.carts) BASS_ChannelPlay(h, true);
                });
            }
        }
        const std::size_t dueLong =
            std::min<std::size_t>(kLongFiles, std::size_t(t / seconds * kLongFiles + 0.5));
        while (s.longFiles.size() < dueLong) {
            const std::string& path = files.longFiles[s.longFiles.size()];
            HSTREAM h = 0;
            createLong.time([&] { h = createOn(cartsDevice, path, 0); });
            if (!h) return "cannot create a long file: " + std::to_string(BASS_ErrorGetCode());
            s.longFiles.push_back(h);
            events.push_back(
                {secondsSince(start), "load of long file " + std::to_string(s.longFiles.size())});
        }
        const DropoutTally now = tally(s);
        if (!(now == seen)) printChange(secondsSince(start), seen, now, events.back());
        seen = now;
        std::this_thread::sleep_for(20ms);
    }
    const std::vector<float>& recorded = recording.samples();
    const std::vector<StallProbe::Stall>& stalls = probe.stop();
    const DropoutTally end = tally(s);
    if (!(end == seen)) printChange(secondsSince(start), seen, end, events.back());
    int counted = 0;
    for (const HSTREAM h : s.longFiles)
        counted += BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h)) > 9.5 * 60;
    if (recorded.empty()) return "recording the sentinel failed: " + recording.error();
    const Gaps gaps = findGaps(recorded);
    std::fprintf(stderr, "on_air: recording from %.2f s of the run, at the level from %.2f s\n",
                 recording.startedAt(), recording.startedAt() + gaps.startsAt);
    for (const StallProbe::Stall& stall : stalls)
        std::fprintf(stderr, "on_air: machine stall of %.0f ms ending at %.2f s of the run\n",
                     stall.lateMs, stall.endedAt);
    int gapsAtStalls = 0;
    for (const Gaps::Dip& dip : gaps.dips) {
        const double at = recording.startedAt() + dip.at;
        const Event& last = eventBefore(events, at);
        // Where a gap falls in the run is known to within parec's start-up and the sink's
        // latency: seen here as up to 0.15 s after the stall that made it.
        const bool atStall = std::any_of(stalls.begin(), stalls.end(), [at](const auto& stall) {
            return at > stall.endedAt - stall.lateMs / 1000.0 - 0.05 && at < stall.endedAt + 0.25;
        });
        gapsAtStalls += atStall;
        std::fprintf(stderr,
                     "on_air: gap at about %.2f s of the run (%.2f s after %s%s): %d ms, lowest "
                     "level %.3f\n",
                     at, at - last.at, last.what.c_str(), atStall ? ", at a machine stall" : "",
                     dip.windows * 10, dip.lowest);
    }
    state.counters["recording_gap_runs_at_stalls"] = gapsAtStalls;
    double stallMax = 0;
    for (const StallProbe::Stall& stall : stalls) stallMax = std::max(stallMax, stall.lateMs);
    state.counters["machine_stalls"] = double(stalls.size());
    state.counters["machine_stall_ms_max"] = stallMax;
    if (!probe.realTime())
        std::fprintf(stderr, "on_air: the stall probe got no real-time priority\n");

    for (const audio::OutputDropouts& output : end.outputs) {
        const std::string role = sinkRole(output.device);
        state.counters[role + "_underflows"] = double(output.underflows);
        state.counters[role + "_latencyUs"] = double(output.latencyUs);
    }
    state.counters["dry_rings"] = double(end.dryRings);
    state.counters["dry_carts"] = double(end.dryCarts);
    state.counters["dry_short_laps"] = double(end.dryShortLaps);
    state.counters["dry_sentinel"] = double(end.drySentinel);
    state.counters["recording_gaps"] = gaps.windows;
    state.counters["recording_gap_runs"] = gaps.runs;
    state.counters["sentinel_level"] = gaps.level;
    for (const auto& [name, call] : {std::pair{"stop_all", &stopAll},
                                     {"restart_all", &restartAll},
                                     {"create_long", &createLong}}) {
        state.counters[std::string(name) + "_ms_max"] = call->wallMs;
        state.counters[std::string(name) + "_cpu_ms"] = call->cpuMs;
    }
    state.counters["long_counted"] = counted;
    for (const HSTREAM h : s.longFiles) BASS_StreamFree(h);
    return {};
}

void BM_OnAirStress(benchmark::State& state) {
    for (const char* tool : {"pulseaudio", "parec", "lame"})
        if (rt::findProgram(tool).empty())
            return state.SkipWithError((std::string(tool) + " is not installed").c_str());
    const OnAirFiles& files = onAirFiles();
    if (!files.error.empty()) return state.SkipWithError(files.error.c_str());
    const double seconds = stressSeconds();
    for (auto _ : state) {
        const std::string error = runStress(state, files, seconds);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_OnAirStress)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------------ stop-all

constexpr int kStopStreams = 1024;

// A 3-second file: more than the head, so that every stream has a ring to refill.
// Argument 0: an MP3 at 44.1 kHz; 1: a WAV at the device's rate.
struct StopAllFile {
    rt::TempDir dir;
    std::string path; // empty when it could not be made
    std::string label;
    explicit StopAllFile(benchmark::State& state) {
        try {
            if (state.range(0) == 0) {
                path = rt::writeMp3(dir, "small.mp3", rt::makeSweep(44100, 2, 3 * 44100));
                label = "3 s MP3 at 44.1 kHz";
            } else {
                path = rt::writeWav(dir, "small.wav", rt::makeSweep(kRate, 2, 3 * kRate));
                label = "3 s WAV at 48 kHz";
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
};

std::vector<HSTREAM> createStreams(rt::MixerHarness& harness, const std::string& path) {
    std::vector<HSTREAM> streams;
    for (int i = 0; i < kStopStreams; ++i) {
        const HSTREAM h = harness.create(path);
        if (!h) return {};
        streams.push_back(h);
    }
    audio::waitForDecoder(); // every ring full, as long after loading
    return streams;
}

double msSince(double wallStart) {
    return (rondelia::bench::wallSeconds() - wallStart) * 1000.0;
}

// Times the calling thread was taken off its core against its will so far.
long preemptions() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

void BM_StopAllLoaded(benchmark::State& state) {
    const StopAllFile file(state);
    if (file.path.empty()) return;
    rt::MixerHarness harness;
    const std::vector<HSTREAM> streams = createStreams(harness, file.path);
    if (streams.empty()) return state.SkipWithError("cannot create the streams");
    double stopMs = 0;
    double decoderMs = 0;
    double preempted = 0;
    for (auto _ : state) {
        const long switches0 = preemptions();
        const double t0 = rondelia::bench::wallSeconds();
        for (const HSTREAM h : streams) BASS_ChannelStop(h);
        const double stopped = msSince(t0);
        preempted += double(preemptions() - switches0);
        audio::waitForDecoder();
        const double total = msSince(t0);
        state.SetIterationTime(total / 1000.0);
        stopMs += stopped;
        decoderMs += total - stopped;
    }
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state.counters["stop_ms"] = benchmark::Counter(stopMs, perIteration);
    state.counters["decoder_ms"] = benchmark::Counter(decoderMs, perIteration);
    state.counters["stop_preemptions"] = benchmark::Counter(preempted, perIteration);
    state.SetLabel(file.label);
}
BENCHMARK(BM_StopAllLoaded)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One buffer of the device's mix, pulled as the sound server's thread pulls it: at the
// mixing thread's real-time priority, above the decoder workers, where the system allows.
void mixOneBuffer(rt::MixerHarness& harness, std::vector<float>& buffer) {
    sched_param mixing{};
    mixing.sched_priority = 4;
    const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &mixing) == 0;
    harness.backend().pullInto(1, buffer.data(), buffer.size() / 2);
    if (raised) {
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
}

void BM_StopAllPlaying(benchmark::State& state) {
    const StopAllFile file(state);
    if (file.path.empty()) return;
    rt::MixerHarness harness;
    const std::vector<HSTREAM> streams = createStreams(harness, file.path);
    if (streams.empty()) return state.SkipWithError("cannot create the streams");
    double stopMs = 0;
    double fadeMs = 0;
    double prepareMs = 0;
    double refillMs = 0;
    double decoderCpuMs = 0;
    std::vector<float> buffer(kWindowFrames * 2);
    for (auto _ : state) {
        for (const HSTREAM h : streams) BASS_ChannelPlay(h, false);
        for (int i = 0; i < 4; ++i) mixOneBuffer(harness, buffer);
        audio::waitForDecoder(); // their rings full again: only the stop's work is measured

        const double t0 = rondelia::bench::wallSeconds();
        for (const HSTREAM h : streams) BASS_ChannelStop(h);
        const double stopped = msSince(t0);
        // The server's next buffer: every stream fades out, and the workers may begin.
        mixOneBuffer(harness, buffer);
        const double faded = msSince(t0);
        const double cpu0 = rondelia::bench::processCpuSeconds();
        audio::waitForDecoder();
        const double prepared = msSince(t0);
        // The buffer after lets go of what the rings held for the stopped starts; the
        // workers then fill them for the next ones.
        mixOneBuffer(harness, buffer);
        const double mixed = msSince(t0);
        audio::waitForDecoder();
        const double total = msSince(t0);
        decoderCpuMs += (rondelia::bench::processCpuSeconds() - cpu0) * 1000.0;
        state.SetIterationTime(total / 1000.0);
        stopMs += stopped;
        fadeMs += faded - stopped;
        prepareMs += prepared - faded;
        refillMs += total - mixed;
    }
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state.counters["stop_ms"] = benchmark::Counter(stopMs, perIteration);
    state.counters["fade_mix_ms"] = benchmark::Counter(fadeMs, perIteration);
    state.counters["prepare_ms"] = benchmark::Counter(prepareMs, perIteration);
    state.counters["refill_ms"] = benchmark::Counter(refillMs, perIteration);
    state.counters["decoder_cpu_ms"] = benchmark::Counter(decoderCpuMs, perIteration);
    state.SetLabel(file.label);
}
BENCHMARK(BM_StopAllPlaying)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
