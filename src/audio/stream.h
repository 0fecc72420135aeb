#pragma once
// One file stream: what the GUI asks of it, what the decoder workers prepare for it and
// what a device callback plays of it.
//
// The stream's sound is a "lap": the whole file at the device rate, as stereo frames.
// The first second of the lap is decoded once and kept (the head), so a start from the
// beginning never waits for the disk. Making a stream only opens the file and reads its
// headers, which is what says whether it can be played; the head is decoded by a loader
// thread afterwards, so that a window of hundreds of players comes up without waiting for
// hundreds of seconds of sound. A start that comes first makes it urgent, plays silence
// meanwhile without counting a dropout, and begins at the first frame once the head is there. The
// rest of the first lap reaches the callback through a ring that the decoder workers keep full; the
// later laps of a loop come whole through the ring, so a wrap never decodes the head again. Starts
// are numbered
// ("epochs"): a worker marks where in the ring the data for a start begins, and the
// callback skips whatever was written before that mark.
//
// A stop fades out over a few milliseconds from what was playing. The data for the next
// start is prepared only once the callback has finished that fade, so the fade always has
// the frames it needs.

#include "converter.h"
#include "decoder.h"
#include "frame_ring.h"
#include "result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rondelia::audio {

// Opens a file for decoding: openDecoder in the program, a test double in tests.
using DecoderOpener = std::function<Result<std::unique_ptr<Decoder>>(const std::string&)>;

struct StreamSetup {
    int deviceRate = 48000;
    int leftChannel = 0; // the device channels of the stream's speaker pair
    int rightChannel = 1;
    std::uint32_t flags = 0; // as given at creation (loop, autofree, speaker pair)
    std::shared_ptr<const std::atomic<bool>> outputLost; // the device has gone away
    DecoderOpener open;                                  // openDecoder when empty
};

// What a decoder worker would do for a stream now, and how soon it is needed. Urgent: it
// plays or waits to; Head: its head is still to be decoded, nobody waits for it yet; Idle:
// the next start of a stopped stream to prepare.
struct RefillNeed {
    enum Kind { None, Urgent, Head, Idle } kind = None;
    std::int64_t bufferedFrames = 0; // what the callback has left to play (urgent only)
};

class Stream {
public:
    // [gui] Opens the file and reads its headers; fails as the file would fail to play. The
    // head is left to the decoder threads.
    static Result<std::shared_ptr<Stream>> create(const std::string& path,
                                                  const StreamSetup& setup);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // --- GUI side: commands take effect at the device's next mix.
    void play(bool restart); // [gui]
    // Returns whether the workers have something to do for it (the next start to prepare).
    bool stop();                         // [gui]
    std::uint32_t activity() const;      // [gui] BASS_ACTIVE_*
    std::uint32_t flags() const;         // [any]
    void setFlags(std::uint32_t flags);  // [gui] only the loop bit changes
    void setVolume(int volume);          // [gui] 0..100
    std::int64_t lengthFrames() const;   // [any] in the file's own frames
    bool lengthIsExact() const;          // [any]
    std::int64_t positionFrames() const; // [gui] played frames of the current lap, file's frames
    int sourceRate() const { return m_sourceRate; }
    int sourceChannels() const { return m_sourceChannels; }
    int deviceRate() const { return m_setup.deviceRate; }
    int leftChannel() const { return m_setup.leftChannel; }
    int rightChannel() const { return m_setup.rightChannel; }
    // [any] The head has been decoded: a start plays at once.
    bool headReady() const { return m_headReady.load(std::memory_order_acquire); }
    // [any] Times the callback found the ring empty while the stream played (a dropout).
    std::uint64_t dryCount() const { return m_dryCount.load(std::memory_order_relaxed); }

    // The stream has been let go of (freed by the GUI, or an auto-free stream that ended).
    void markReleased();                                                         // [gui]
    bool released() const { return m_released.load(std::memory_order_acquire); } // [any]
    std::chrono::steady_clock::time_point releasedAt() const; // [any] once released()
    // True once the callback has acknowledged the last command and is silent.
    bool silent() const; // [any]
    // An auto-free stream that has finished playing.
    bool finishedAutoFree() const; // [any]

    // --- Decoder side. A worker claims the stream before it touches the decoder or writes
    // the ring; the claim is held for one bounded slice of work.
    bool tryClaim() { return !m_claimed.exchange(true, std::memory_order_acquire); } // [decoder]
    void releaseClaim() { m_claimed.store(false, std::memory_order_release); }       // [decoder]
    RefillNeed refillNeed() const;                                                   // [decoder]
    // How many frames the callback has still to play before this stream is worth refilling
    // (0: now), counted from the ring alone, so never too late; -1 when playing will not make
    // it so (it does not play, or its file has been written to the end).
    std::int64_t framesUntilRefill() const; // [decoder]
    // With the claim held: decodes the head (at most `maxFrames` frames of it, all of it when
    // a start waits), prepares the next start when it is due and writes at most `maxFrames`
    // frames into the ring. Returns true when it did work.
    bool refill(std::size_t maxFrames); // [decoder]
    // Whether the length still has to be counted through the whole file; taking the job
    // makes it the caller's.
    bool takeCountJob(); // [decoder]
    // Counts the length on a decoder of its own, so that it holds up neither this
    // stream's refills nor anybody else's; the next refill takes the result.
    void countLength();        // [decoder]
    bool countPending() const; // [any] taken or not, the count has not finished

    // --- Audio side.
    // Writes `frames` stereo frames of this stream, gain applied, into `out` (adding
    // nothing when it is silent). Returns false when nothing was written.
    bool render(float* out, std::size_t frames) noexcept; // [audio]
    // Adds what render() would write into the channels of the stream's speaker pair in
    // `out` (`channels` interleaved), in one pass while it plays on; `scratch` (two channels
    // of `frames`) is for the buffers in which a command or a fade is played.
    void mix(float* out, std::size_t frames, int channels, float* scratch) noexcept; // [audio]
    // Starts fetching the first frames that the next mix() reads, to be called while the
    // stream mixed before it is busy: the start of each stream's run costs a wait on memory
    // otherwise.
    void prefetch() noexcept; // [audio]
    // Starts fetching the stream's own state that mix() and prefetch() read, a stream
    // further ahead: without it, the data's prefetch waits for that state first.
    void prefetchState() const noexcept; // [audio]
    // A start is waiting, nothing of the stream sounds and its first frames are decoded:
    // they can be added over a mix already written, as nothing of it there has to be taken
    // back.
    bool startPendingFromSilence() const noexcept; // [audio]

private:
    // Stopping: the stop's fade-out is still running.
    enum class State : std::uint32_t { Stopped = 0, Playing = 1, Stalled = 2, Stopping = 3 };
    enum class Command : std::uint32_t { None = 0, Start = 1, Stop = 2 };
    // Done: counted, the result not yet taken by a refill; Taken: nothing more to do.
    enum class Count : int { None, Pending, Running, Done, Taken };

    Stream(const std::string& path, const StreamSetup& setup);
    ErrorCode open(); // [gui]

    void publishState(State state) noexcept;              // [audio]
    void dropStaleRingData(std::uint32_t epoch) noexcept; // [audio]
    template <class Sink>
    bool takeRingData(Sink& sink, std::size_t at, std::size_t frames,
                      std::size_t& taken) noexcept; // [audio]
    // Hands the next `frames` frames of the lap, from the head or the ring, to
    // `sink(run, length, at)`, `at` counting frames from the first one read.
    template <class Sink>
    std::size_t readLap(Sink& sink, std::size_t frames, bool& stalled,
                        bool& ended) noexcept; // [audio]
    void beginFadeOut() noexcept;              // [audio]
    // The device is still there to hear the stream (a dropout on a lost one is none).
    bool heard() const noexcept; // [audio]

    void decodeHead(std::size_t maxFrames);                                // [decoder]
    bool prepareDue(std::uint32_t wanted) const;                           // [decoder]
    void prepareEpoch(std::uint32_t epoch);                                // [decoder]
    bool rewindSource();                                                   // [decoder]
    void publishLength(std::int64_t sourceFrames, std::int64_t lapFrames); // [decoder] [gui]
    void takeCountResult();                                                // [decoder]
    std::size_t nextLapChunk(float* out, std::size_t frames);              // [decoder]
    bool playingOrStarting() const;                                        // [any]

    // The members are grouped by the thread that writes them, each group from a cache line of
    // its own: the callback reads every playing stream's state in every buffer, and a line that
    // a decoder thread had just written under it (the claim, the refill's counters) cost it a
    // miss across cores each time.

    // Fixed once m_headReady is set (by the claim holder that decoded the head); nobody else
    // touches them before. First, so that the callback finds them on one line with the pair.
    std::vector<float> m_head; // the lap's first frames, stereo
    std::int64_t m_headFrames = 0;
    std::atomic<bool> m_headReady{false};
    // Fixed at creation.
    StreamSetup m_setup;
    std::string m_path;
    int m_sourceRate = 0;
    int m_sourceChannels = 0;

    // Claim holder only (see tryClaim).
    alignas(64) std::atomic<bool> m_claimed{false};
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<Converter> m_converter;
    std::uint32_t m_preparedEpoch = 0;
    std::int64_t m_lapWritten = 0; // lap frames written to the ring for the prepared epoch
    bool m_writingFirstLap = true; // the first lap's ring data starts after the head
    bool m_sourceBroken = false;   // cannot go back to the start: nothing more to write
    std::size_t m_headDecoded = 0; // frames of the head decoded so far
    // Claim holder -> anyone: the writer has reached the lap's end and, unless the loop
    // flag is set, has nothing more to write for this start.
    std::atomic<bool> m_writerAtEnd{false};
    // The length count's job and result (the counting thread).
    std::atomic<Count> m_count{Count::None};
    std::atomic<std::int64_t> m_countedFrames{-1}; // the count's result; -1 when it failed

    // Written seldom (commands, a start's preparation, the length once known), read by the
    // callback in every buffer.
    // Lengths: exact once known; until then an estimate (the lap's end is not acted on).
    alignas(64) std::atomic<std::int64_t> m_sourceLength{0};
    std::atomic<std::int64_t> m_lapFrames{0};
    std::atomic<bool> m_lengthExact{false};
    // GUI -> audio.
    std::atomic<std::uint64_t> m_command{0}; // sequence << 8 | Command
    std::atomic<std::uint32_t> m_flags{0};
    std::atomic<float> m_gain{1.0f};
    // GUI -> decoder: the start that ring data should be prepared for.
    std::atomic<std::uint32_t> m_wantedEpoch{0};
    // Decoder -> audio: epoch (low 16 bits) and the ring index where its data begins.
    std::atomic<std::uint64_t> m_epochMark{0};
    std::atomic<bool> m_released{false};
    std::atomic<std::chrono::steady_clock::rep> m_releasedAt{0};

    // GUI only.
    std::uint32_t m_commandSeq = 0;
    Command m_lastCommand = Command::None;
    std::uint32_t m_epochCounter = 0;
    bool m_epochUnused = true; // the wanted epoch has not been started yet

    // None when the whole file fits in the head. Kept in the stream, so that the callback can
    // fetch the ring's state ahead without first reading where it is.
    std::optional<FrameRing> m_ring;

    // Audio only.
    alignas(64) std::uint32_t m_seenSeq = 0;
    State m_state = State::Stopped;
    std::uint32_t m_playEpoch = 0;
    std::int64_t m_lapPos = 0;
    bool m_playingFirstLap = true;
    bool m_wasStalled = false;
    float m_currentGain = 1.0f;
    // Audio -> GUI and decoder: last command seen (sequence << 8 | State), the start being
    // played, the lap position and how much of the head is still ahead.
    std::atomic<std::uint64_t> m_audioState{0};
    std::atomic<std::uint32_t> m_playingEpoch{0};
    std::atomic<std::int64_t> m_playedFrames{0};
    std::atomic<std::int64_t> m_headAhead{0};
    std::atomic<std::uint64_t> m_dryCount{0};
    // Audio only, for stops and restarts.
    float m_fadeFrom = 0.0f;    // the gain the stop's fade starts from
    std::size_t m_fadeLeft = 0; // frames of the fade still to play
    std::vector<float> m_tail;  // a restart's fade-out of what played before it
};

} // namespace rondelia::audio
