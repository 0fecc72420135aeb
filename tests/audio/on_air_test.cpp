// What an operator hears on air: stops that fade wherever they fall, decoder work that stays
// bounded, and one stream's slow file that holds up no other stream.

#include "fixtures.h"
#include "mixer_harness.h"

#include "decoder.h"
#include "engine_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace rondelia;
using namespace rondelia::testing;

namespace {

constexpr float kLevel = 0.5f;
constexpr std::size_t kFadeFrames = 96;

// A door that decoders of a test wait at while it is shut.
class Gate {
public:
    void shut() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
};

// What the probes saw, for every decoder a test's opener made.
struct DecoderLog {
    std::atomic<std::int64_t> framesRead{0};
    std::atomic<int> opened{0};
    std::atomic<bool> refuseSeeks{false}; // a file whose reader cannot go back
};

// A real decoder with a counter on it, and gates: reads past `freeFrames` wait at
// `readGate`, a count waits at `scanGate` (a file on a share that stops answering).
class ProbeDecoder final : public audio::Decoder {
public:
    ProbeDecoder(std::unique_ptr<audio::Decoder> inner, DecoderLog& log, Gate* readGate,
                 std::int64_t freeFrames, Gate* scanGate)
        : m_inner(std::move(inner)), m_log(log), m_readGate(readGate), m_freeFrames(freeFrames),
          m_scanGate(scanGate) {}
    int sampleRate() const override { return m_inner->sampleRate(); }
    int channels() const override { return m_inner->channels(); }
    std::int64_t frames() const override { return m_inner->frames(); }
    bool lengthIsExact() const override { return m_inner->lengthIsExact(); }
    void scan() override {
        if (m_scanGate) m_scanGate->pass();
        m_inner->scan();
    }
    std::size_t read(float* out, std::size_t count) override {
        if (m_readGate && m_position >= m_freeFrames) m_readGate->pass();
        const std::size_t got = m_inner->read(out, count);
        m_position += std::int64_t(got);
        m_log.framesRead += std::int64_t(got);
        return got;
    }
    bool seek(std::int64_t frame) override {
        if (m_log.refuseSeeks) return false;
        const bool ok = m_inner->seek(frame);
        if (ok) m_position = frame;
        return ok;
    }

private:
    std::unique_ptr<audio::Decoder> m_inner;
    DecoderLog& m_log;
    Gate* m_readGate;
    std::int64_t m_freeFrames;
    Gate* m_scanGate;
    std::int64_t m_position = 0;
};

struct ProbeSetup {
    std::string path; // only this file is probed; others open as they are
    DecoderLog* log = nullptr;
    Gate* readGate = nullptr;
    std::int64_t freeFrames = 0;
    Gate* scanGate = nullptr;
};

// Opens files through probes for the lifetime of the object.
class ProbedOpener {
public:
    explicit ProbedOpener(std::vector<ProbeSetup> probes) {
        audio::useDecoderOpener([probes = std::move(probes)](const std::string& path)
                                    -> audio::Result<std::unique_ptr<audio::Decoder>> {
            auto opened = audio::openDecoder(path);
            if (!opened) return opened;
            std::unique_ptr<audio::Decoder> decoder = std::move(*opened);
            for (const auto& probe : probes) {
                if (probe.path != path) continue;
                ++probe.log->opened;
                return std::unique_ptr<audio::Decoder>(
                    std::make_unique<ProbeDecoder>(std::move(decoder), *probe.log, probe.readGate,
                                                   probe.freeFrames, probe.scanGate));
            }
            return decoder;
        });
    }
    ~ProbedOpener() { audio::useDecoderOpener(nullptr); }
};

// A constant level: the gain at every frame is the sample itself.
Signal constant(int rate, std::int64_t frames) {
    Signal s;
    s.rate = rate;
    s.channels = 2;
    s.samples.assign(std::size_t(frames) * 2, kLevel);
    return s;
}

// Pulls `frames` frames at about half the speed they play at, without waiting for the
// decoder workers: they have to keep up on their own, as on air. Half speed leaves them
// 0.3 s of wall time per ring (0.7 s of audio) even on a loaded test machine.
std::vector<float> pullPaced(MixerHarness& mixer, std::size_t frames, int device = 1) {
    constexpr std::size_t kBuffer = 480; // 10 ms at 48 kHz
    const std::size_t channels = std::size_t(mixer.backend().channels(device));
    std::vector<float> out(frames * channels);
    for (std::size_t done = 0; done < frames; done += kBuffer) {
        const std::size_t count = std::min(kBuffer, frames - done);
        mixer.backend().pullInto(device, out.data() + done * channels, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

// The stop's fade, seen in the buffer after the stop: it starts at the level that played,
// falls by at most one fade step per frame and is silent after the fade's length.
void expectFadeFromLevel(const std::vector<float>& mix, float level) {
    ASSERT_GE(mix.size(), 2 * (kFadeFrames + 8));
    EXPECT_GT(mix[0], level * 0.97f) << "the stop cut the sound instead of fading it";
    for (std::size_t i = 1; i < kFadeFrames + 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(std::fabs(mix[2 * i] - mix[2 * i - 2]), level / float(kFadeFrames) + 1e-5f);
        ASSERT_LE(mix[2 * i], mix[2 * i - 2] + 1e-6f);
    }
    for (std::size_t i = 2 * kFadeFrames; i < mix.size(); ++i) ASSERT_EQ(mix[i], 0.0f) << i;
}

} // namespace

// A stop fades out from what was playing wherever it falls: in the head, in the ring, in a
// later lap of a loop, right after a restart.
TEST(Declick, StopFadesFromThePlayingLevelWhereverItFalls) {
    TempDir dir;
    const std::string path =
        writeWav(dir, "level.wav", constant(48000, 48000 * 2 + 500), WavSample::Float32);
    struct Case {
        const char* name;
        std::size_t playedFrames; // before the stop
        bool loop;
        bool restartFirst;
    };
    const Case cases[] = {
        {"in the head", 24000, false, false},
        {"in the ring", 72000, false, false},
        {"in a later lap", 96500 + 60000, true, false},
        {"in a later lap, in its first second", 96500 + 2000, true, false},
        {"right after a restart", 72000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerHarness mixer;
        const HSTREAM stream = mixer.create(path, c.loop ? BASS_SAMPLE_LOOP : 0);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, true));
        mixer.pull(c.playedFrames, 1, 500);
        if (c.restartFirst) {
            BASS_ChannelPlay(stream, true);
            mixer.pull(1000, 1, 500);
        }
        BASS_ChannelStop(stream);
        audio::waitForDecoder(); // whatever the workers do after a stop, they have done it
        expectFadeFromLevel(mixer.pull(1024, 1, 1024), kLevel);
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(audio::streamDryCount(stream), 0u);
    }
}

// A restart does not break off what played either: the old sound fades out under the new
// start, so the sum of the two never steps.
TEST(Declick, RestartFadesTheOldSoundUnderTheNewStart) {
    TempDir dir;
    const std::string path =
        writeWav(dir, "level.wav", constant(48000, 48000 * 3), WavSample::Float32);
    MixerHarness mixer;
    const HSTREAM stream = mixer.create(path);
    BASS_ChannelPlay(stream, true);
    mixer.pull(60000, 1, 500);
    BASS_ChannelPlay(stream, true);
    const auto mix = mixer.pull(512, 1, 512);
    // Old (fading from 0.5) plus new (0.5 from its first frame).
    EXPECT_NEAR(mix[0], 2 * kLevel, 0.01f);
    for (std::size_t i = 1; i < 200; ++i)
        ASSERT_LE(std::fabs(mix[2 * i] - mix[2 * i - 2]), kLevel / float(kFadeFrames) + 1e-5f);
    EXPECT_FLOAT_EQ(mix[2 * 300], kLevel);
}

// The decoder workers' work is bounded by what plays: a stop of a stopped stream costs
// nothing, and every lap of a loop costs its own length however short it is beyond the
// head (a resampled file: no seek can skip the head, it has to be decoded).
TEST(DecoderWork, StopOfAStoppedStreamAndShortLapsCostNoExtraDecoding) {
    TempDir dir;
    const std::string looped =
        writeWav(dir, "lap.wav", makeTone(44100, 2, 44100 + 10), WavSample::Float32);
    const std::string plain = writeMp3(dir, "plain.mp3", makeTone(44100, 2, 44100 * 3));
    DecoderLog lapLog;
    DecoderLog plainLog;
    ProbedOpener opener({{looped, &lapLog}, {plain, &plainLog}});
    MixerHarness mixer;

    const HSTREAM once = mixer.create(plain);
    BASS_ChannelPlay(once, true);
    mixer.pull(60000);
    BASS_ChannelStop(once);
    mixer.pull(1024); // the fade
    audio::waitForDecoder();
    const std::int64_t afterFirstStop = plainLog.framesRead.load();
    for (int i = 0; i < 20; ++i) BASS_ChannelStop(once);
    audio::waitForDecoder();
    EXPECT_EQ(plainLog.framesRead.load(), afterFirstStop);

    const HSTREAM loop = mixer.create(looped, BASS_SAMPLE_LOOP);
    const std::int64_t lapFrames = 44100 + 10;
    const std::int64_t laps = 30;
    BASS_ChannelPlay(loop, true);
    mixer.pull(std::size_t((lapFrames * laps * 48000) / 44100), 1, 2048);
    EXPECT_EQ(audio::streamDryCount(loop), 0u);
    // What was played, plus at most what the ring holds ahead and the head decoded once.
    const std::int64_t ringAheadFrames = 32768 + 2048;
    EXPECT_LE(lapLog.framesRead.load(), lapFrames * (laps + 1) + ringAheadFrames)
        << "each wrap decodes the head again";
}

// One stream whose file stops answering holds up only itself: the other streams are
// refilled on time while it waits, and it plays on once its file answers again.
TEST(Isolation, AHungReadHoldsUpNoOtherStream) {
    TempDir dir;
    const std::string good = writeWav(dir, "good.wav", constant(48000, 48000 * 5));
    const std::string stuck = writeWav(dir, "stuck.wav", constant(48000, 48000 * 5));
    DecoderLog log;
    Gate share;
    ProbedOpener opener({{stuck, &log, &share, 48000 + 4096}});
    MixerHarness mixer;
    const HSTREAM hanging = mixer.create(stuck);
    const HSTREAM playing = mixer.create(good);
    audio::waitForHeads(); // both are heard from their first frame
    share.shut();
    BASS_ChannelPlay(hanging, true);
    BASS_ChannelPlay(playing, true);
    // Longer than head and ring together (1.7 s): the good stream needs refills meanwhile.
    const auto mix = pullPaced(mixer, 48000 * 3);
    const bool hangingStalled = BASS_ChannelIsActive(hanging) == BASS_ACTIVE_STALLED;
    share.open();
    EXPECT_EQ(audio::streamDryCount(playing), 0u);
    EXPECT_TRUE(hangingStalled);
    // Both at first, then the good one alone, never nothing.
    for (std::size_t i = 0; i < mix.size(); i += 2) ASSERT_GE(mix[i], kLevel - 1e-4f) << i / 2;
}

// A length that has to be counted through the whole file is counted beside the refills,
// never in their way: a count that hangs leaves the stream itself playing on.
TEST(Isolation, ACountThatHangsLeavesRefillsOnTime) {
    TempDir dir;
    // A recorder's WAV whose data size was never written: its length has to be counted.
    std::string bytes = readBytes(writeWav(dir, "whole.wav", constant(48000, 48000 * 5)));
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, std::string(4, '\0'));
    const std::string recording = writeBytes(dir, "recording.wav", bytes);
    DecoderLog log;
    Gate share;
    ProbedOpener opener({{recording, &log, nullptr, 0, &share}});
    MixerHarness mixer;
    share.shut();
    const HSTREAM stream = mixer.create(recording);
    ASSERT_NE(stream, 0u);
    audio::waitForHeads(); // heard from its first frame
    BASS_ChannelPlay(stream, true);
    const auto mix = pullPaced(mixer, 48000 * 3);
    share.open();
    EXPECT_EQ(audio::streamDryCount(stream), 0u);
    for (std::size_t i = 0; i < mix.size(); ++i) ASSERT_NEAR(mix[i], kLevel, 1e-4f) << i / 2;
    audio::waitForDecoder();
    EXPECT_EQ(BASS_ChannelGetLength(stream), QWORD(48000 * 5) * 4);
}

// A file whose reader cannot go back to its start (a seek that a damaged file or a pipe-like
// share refuses) still starts again from its first frame: never from wherever reading was.
TEST(Honesty, ARewindThatFailsNeverPassesForTheStart) {
    TempDir dir;
    const std::string path = writeWav(dir, "sweep.wav", makeSweep(48000, 2, 48000 * 3));
    const Signal reference = decodeAll(path);
    DecoderLog log;
    ProbedOpener opener({{path, &log}});
    MixerHarness mixer;
    const HSTREAM stream = mixer.create(path);
    log.refuseSeeks = true;
    BASS_ChannelPlay(stream, true);
    mixer.pull(72000);
    BASS_ChannelStop(stream);
    mixer.pull(1024);
    BASS_ChannelPlay(stream, true);
    const auto mix = mixer.pull(48000 * 3 + 100);
    for (std::size_t i = 0; i < std::size_t(reference.frames()); ++i)
        ASSERT_NEAR(mix[2 * i], reference.at(std::int64_t(i), 0), 1e-6f) << "frame " << i;
    EXPECT_GE(log.opened.load(), 2) << "the file was not opened again at its start";
}

// A capture whose last Ogg page states an absurd position (about 144 years) plays what it
// holds, reports a length it can have, and its counter reaches that length: neither an
// overflow in the frame arithmetic nor a lap that never begins.
TEST(Honesty, AnOggPagePositionOfCenturiesPlaysWhatTheFileHolds) {
    TempDir dir;
    const std::string intactPath = writeOgg(dir, "intact.ogg", makeSweep(44100, 2, 44100 * 3));
    std::string bytes = readBytes(intactPath);
    const auto pages = oggPages(bytes);
    ASSERT_GE(pages.size(), 3u);
    setOggGranule(bytes, pages.back().at, 0x7FFF'FFFF'FFFF'0000);
    const std::string damaged = writeBytes(dir, "damaged.ogg", bytes);

    MixerHarness mixer;
    const HSTREAM stream = mixer.create(damaged);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    // Whatever it says before its count, never more than the file could hold.
    EXPECT_LE(BASS_ChannelGetLength(stream), QWORD(bytes.size()) * 4096 * 4);
    BASS_ChannelPlay(stream, true);
    const auto mix = mixer.pull(48000 * 4);
    const QWORD length = BASS_ChannelGetLength(stream);
    EXPECT_GE(length, QWORD(pages[pages.size() - 2].granule) * 4);
    EXPECT_LE(length, QWORD(44100 * 3 + 4096) * 4);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED) << "it never reached its end";
    EXPECT_EQ(audio::streamDryCount(stream), 0u);
    float loudest = 0.0f;
    for (std::size_t i = 48000 * 2; i < 48000 * 2 + 4800; ++i)
        loudest = std::max(loudest, std::fabs(mix[2 * i]));
    EXPECT_GT(loudest, 0.1f) << "the file's sound did not play";
}

// A length counted while the stream stands loaded reaches its counter: an operator sees how
// long a joined file runs before firing it, not the first part's length.
TEST(Honesty, ACountedLengthReachesAStreamThatStandsLoaded) {
    TempDir dir;
    const std::string part = writeMp3(dir, "part.mp3", makeTone(44100, 2, 44100 * 2));
    std::string bytes = readBytes(part);
    const std::string joined = writeBytes(dir, "joined.mp3", bytes + bytes + bytes);
    const QWORD expected = QWORD(decodeAll(joined).frames()) * 4;
    DecoderLog log;
    Gate count;
    ProbedOpener opener({{joined, &log, nullptr, 0, &count}});
    MixerHarness mixer;
    count.shut(); // the count ends only once the stream stands with its ring full
    const HSTREAM stream = mixer.create(joined);
    ASSERT_NE(stream, 0u);
    EXPECT_NE(BASS_ChannelGetLength(stream), expected) << "the length needed no count";
    using Clock = std::chrono::steady_clock;
    // Head and ring together, in the file's frames.
    const std::int64_t full = std::int64_t(48000 + 32768) * 44100 / 48000 - 1024;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (log.framesRead.load() < full && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(log.framesRead.load(), full) << "the ring was never filled";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    count.open();
    // The workers on their own, as in the program: nothing here waits for them.
    while (BASS_ChannelGetLength(stream) != expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(BASS_ChannelGetLength(stream), expected);
}

// Making a stream reads only the file's headers; its first second is decoded on a loader
// thread. A start that comes before that still plays the file from its first frame, and
// holds up nothing else meanwhile.
namespace {

// Pulls straight from the device, without waiting for the decoder threads: with a head held
// at a gate, waiting for them would wait for the gate.
std::vector<float> pullNow(MixerHarness& mixer, std::size_t frames) {
    std::vector<float> out(frames * 2);
    mixer.backend().pullInto(1, out.data(), frames);
    return out;
}

bool silent(const std::vector<float>& mix) {
    return std::all_of(mix.begin(), mix.end(), [](float sample) { return sample == 0.0f; });
}

} // namespace

TEST(HeadOnALoader, AStartBeforeTheHeadPlaysFromTheFirstFrameOnceItIsThere) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        int rate; // the device's, the file's own: the mix is the decode itself
    };
    const Case cases[] = {
        {"wav", writeWav(dir, "sweep.wav", makeSweep(48000, 2, 48000 * 3)), 48000},
        {"mp3", writeMp3(dir, "sweep.mp3", makeSweep(44100, 2, 44100 * 3)), 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal reference = decodeAll(c.path);
        DecoderLog log;
        Gate disk;
        ProbedOpener opener({{c.path, &log, &disk, 0}});
        MixerHarness mixer({{"Card"}}, c.rate);
        disk.shut(); // every read of the file waits: its head cannot be decoded
        const HSTREAM stream = mixer.create(c.path);
        ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(stream, true));
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(silent(pullNow(mixer, 480)));
            // Starting, not broken: a yellow light and the counter at the start.
            EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
            EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
        }
        disk.open();
        const std::size_t frames = std::size_t(reference.frames()) + 4096;
        const auto mix = mixer.pull(frames, 1, 480);
        for (std::size_t i = 0; i < std::size_t(reference.frames()); ++i)
            for (int side = 0; side < 2; ++side)
                ASSERT_EQ(mix[2 * i + std::size_t(side)], reference.at(std::int64_t(i), side))
                    << "frame " << i << " side " << side;
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(audio::streamDryCount(stream), 0u) << "the wait for the head was a dropout";
    }
}

// A head held up (a file on a share that stops answering) while another cart is on air:
// the cart on air is refilled on time throughout, and the late one joins it at its first
// frame once its file answers.
TEST(HeadOnALoader, AStartWaitingForItsHeadDisturbsNoPlayingStream) {
    TempDir dir;
    const std::string onAir = writeWav(dir, "on-air.wav", constant(48000, 48000 * 5));
    Signal quieter = constant(48000, 48000 * 5);
    for (float& sample : quieter.samples) sample = kLevel / 2;
    const std::string late = writeWav(dir, "late.wav", quieter, WavSample::Float32);
    DecoderLog log;
    Gate share;
    ProbedOpener opener({{late, &log, &share, 0}});
    MixerHarness mixer;
    const HSTREAM playing = mixer.create(onAir);
    audio::waitForDecoder(); // on air already, as long as it likes
    BASS_ChannelPlay(playing, true);
    pullPaced(mixer, 4800);
    share.shut();
    const HSTREAM waiting = mixer.create(late);
    ASSERT_NE(waiting, 0u);
    BASS_ChannelPlay(waiting, true);
    // Longer than the playing stream's head and ring together: it needs refills meanwhile.
    const auto alone = pullPaced(mixer, 48000 * 2);
    EXPECT_EQ(BASS_ChannelIsActive(waiting), BASS_ACTIVE_PLAYING);
    share.open();
    const auto together = mixer.pull(48000);
    EXPECT_EQ(audio::streamDryCount(playing), 0u);
    EXPECT_EQ(audio::streamDryCount(waiting), 0u);
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_NEAR(alone[i], kLevel, 1e-4f) << i / 2;
    // Joined at once, at its first frame: the sum from the first frame pulled after.
    for (std::size_t i = 0; i < together.size(); ++i)
        ASSERT_NEAR(together[i], kLevel * 1.5f, 1e-4f) << i / 2;
}

// Freed while its head is still being decoded, or before a loader has even looked at it: no
// thread touches it afterwards, and the library carries on.
TEST(HeadOnALoader, AStreamFreedBeforeItsHeadIsSafe) {
    TempDir dir;
    const std::string held = writeWav(dir, "held.wav", makeSweep(48000, 2, 48000 * 3));
    const std::string plain = writeMp3(dir, "plain.mp3", makeTone(44100, 2, 44100 * 3));
    DecoderLog log;
    Gate share;
    ProbedOpener opener({{held, &log, &share, 0}});
    MixerHarness mixer;
    share.shut();
    const HSTREAM started = mixer.create(held);
    const HSTREAM loaded = mixer.create(held);
    ASSERT_NE(started, 0u);
    ASSERT_NE(loaded, 0u);
    BASS_ChannelPlay(started, true);
    pullNow(mixer, 480);
    // A loader or a worker is inside a read of one of them now, or about to be.
    EXPECT_TRUE(BASS_StreamFree(started));
    EXPECT_TRUE(BASS_StreamFree(loaded));
    for (int i = 0; i < 32; ++i) { // made and freed before anybody looked
        const HSTREAM stream = mixer.create(i % 2 ? plain : held);
        ASSERT_NE(stream, 0u);
        if (i % 4 == 0) BASS_ChannelPlay(stream, true);
        EXPECT_TRUE(BASS_StreamFree(stream));
    }
    EXPECT_TRUE(silent(pullNow(mixer, 480)));
    share.open();
    EXPECT_TRUE(silent(mixer.pull(4800)));
    // The threads are free for the next stream.
    const HSTREAM next = mixer.create(plain);
    BASS_ChannelPlay(next, true);
    const auto mix = mixer.pull(48000);
    EXPECT_GT(*std::max_element(mix.begin() + 4800, mix.end()), 0.3f);
    EXPECT_EQ(audio::streamDryCount(next), 0u);
}

namespace {

using audio::ChannelPosition;
const std::vector<ChannelPosition> kStereoMap{ChannelPosition::FrontLeft,
                                              ChannelPosition::FrontRight};
const std::vector<ChannelPosition> kSurroundMap{
    ChannelPosition::FrontLeft, ChannelPosition::FrontRight,  ChannelPosition::RearLeft,
    ChannelPosition::RearRight, ChannelPosition::FrontCenter, ChannelPosition::Lfe};

// What one file alone mixes to on a fresh device from its start: `frames` frames.
std::vector<float> aloneOnDevice(const std::vector<ChannelPosition>& map, const std::string& path,
                                 DWORD flags, std::size_t frames) {
    MixerHarness mixer({{"Card", map}});
    const HSTREAM stream = mixer.create(path, flags);
    EXPECT_NE(stream, 0u);
    BASS_ChannelPlay(stream, true);
    return mixer.pull(frames, 1, 512);
}

} // namespace

// A start added over the frames already queued at the server sounds as if it had come
// before they were mixed: those frames, and the ones mixed after them, are sample for
// sample the bed that played plus the cart from its first frame, wherever the cart's
// speaker pair lies and however short the cart is.
TEST(EarlyStart, AStartOverTheQueueIsTheMixItWouldHaveBeen) {
    TempDir dir;
    const std::string bed =
        writeWav(dir, "bed.wav", makeTone(48000, 2, 48000 * 3, 300.0, 0.25), WavSample::Float32);
    const std::string cart =
        writeWav(dir, "cart.wav", makeTone(48000, 2, 48000 * 2, 1000.0, 0.25), WavSample::Float32);
    const std::string shortCart =
        writeWav(dir, "short.wav", makeTone(48000, 2, 300, 1000.0, 0.25), WavSample::Float32);
    struct Case {
        const char* name;
        const std::vector<ChannelPosition>& map;
        DWORD cartFlags;
        const std::string& cartPath;
        std::size_t queued; // frames written but not played when the cart starts
        // Started before the queued frames were mixed, while the output held starts (it
        // had asked the server where to write them): the mix leaves it out.
        bool heldThroughTheMix;
    };
    const Case cases[] = {
        {"stereo", kStereoMap, 0, cart, 960, false},
        {"on the rear pair of 5.1", kSurroundMap, BASS_SPEAKER_N(2), cart, 960, false},
        {"a cart that ends inside the queue", kStereoMap, 0, shortCart, 960, false},
        {"a queue longer than one mixing chunk", kStereoMap, 0, cart, 9600, false},
        {"held while the queue was mixed", kStereoMap, 0, cart, 960, true},
        {"held on the rear pair of 5.1", kSurroundMap, BASS_SPEAKER_N(2), cart, 9600, true},
    };
    constexpr std::size_t kPlayed = 5000; // of the bed, before the queued frames
    constexpr std::size_t kAfter = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t channels = c.map.size();
        const auto bedAlone = aloneOnDevice(c.map, bed, 0, kPlayed + c.queued + kAfter);
        const auto cartAlone = aloneOnDevice(c.map, c.cartPath, c.cartFlags, c.queued + kAfter);

        MixerHarness mixer({{"Card", c.map}});
        const HSTREAM bedStream = mixer.create(bed);
        const HSTREAM cartStream = mixer.create(c.cartPath, c.cartFlags);
        ASSERT_NE(cartStream, 0u);
        BASS_ChannelPlay(bedStream, true);
        mixer.pull(kPlayed, 1, 512);
        if (c.heldThroughTheMix) {
            mixer.backend().holdStarts(1, true);
            BASS_ChannelPlay(cartStream, true);
        }
        std::vector<float> queued = mixer.pull(c.queued, 1, 512);
        if (!c.heldThroughTheMix) BASS_ChannelPlay(cartStream, true);
        ASSERT_TRUE(mixer.backend().rewriteQueued(1, queued.data(), c.queued));
        mixer.backend().holdStarts(1, false);
        const std::vector<float> after = mixer.pull(kAfter, 1, 512);

        for (std::size_t i = 0; i < queued.size(); ++i)
            ASSERT_NEAR(queued[i], bedAlone[kPlayed * channels + i] + cartAlone[i], 1e-6f)
                << "queued frame " << i / channels << ", channel " << i % channels;
        for (std::size_t i = 0; i < after.size(); ++i)
            ASSERT_NEAR(after[i],
                        bedAlone[(kPlayed + c.queued) * channels + i] +
                            cartAlone[c.queued * channels + i],
                        1e-6f)
                << "frame " << i / channels << " after the queue, channel " << i % channels;
    }
}

// What a start over the queue cannot undo is left to the next mix, where the fades run:
// a restart (the old sound must fade under the new start) and a stop leave the queued
// frames as they were, and so does a start taken back before the rewrite.
TEST(EarlyStart, RestartsAndStopsWaitForTheNextMix) {
    TempDir dir;
    const std::string cart =
        writeWav(dir, "cart.wav", makeTone(48000, 2, 48000 * 2, 1000.0, 0.25), WavSample::Float32);
    struct Case {
        const char* name;
        bool playing;               // before the command
        std::vector<bool> commands; // true: a start (restart), false: a stop
    };
    const Case cases[] = {
        {"restart of a playing cart", true, {true}},
        {"stop of a playing cart", true, {false}},
        {"start taken back by a stop", false, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerHarness mixer;
        const HSTREAM stream = mixer.create(cart);
        if (c.playing) BASS_ChannelPlay(stream, true);
        mixer.pull(4800, 1, 512);
        std::vector<float> queued = mixer.pull(960, 1, 512);
        const std::vector<float> before = queued;
        for (const bool start : c.commands) {
            if (start)
                BASS_ChannelPlay(stream, true);
            else
                BASS_ChannelStop(stream);
        }
        EXPECT_FALSE(mixer.backend().rewriteQueued(1, queued.data(), 960));
        EXPECT_EQ(queued, before);
    }
}
