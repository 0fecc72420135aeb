#pragma once
// One file stream: what the GUI asks of it, what the decoder thread prepares for it and
// what a device callback plays of it.
//
// The stream's sound is a "lap": the whole file at the device rate, as stereo frames.
// The first second of the lap is decoded when the stream is made and kept (the head), so
// a start from the beginning never waits for the disk; the rest reaches the callback
// through a ring that the decoder thread keeps full. Every start (and every wrap of a
// loop) plays the head again and then ring data written for that start. Starts are
// numbered ("epochs"): the decoder thread marks where in the ring the data for a start
// begins, and the callback skips whatever was written before that mark.

#include "converter.h"
#include "decoder.h"
#include "frame_ring.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rondelia::audio {

struct StreamSetup {
    int deviceRate = 48000;
    int leftChannel = 0; // the device channels of the stream's speaker pair
    int rightChannel = 1;
    std::uint32_t flags = 0; // as given at creation (loop, autofree, speaker pair)
    std::shared_ptr<const std::atomic<bool>> outputLost; // the device has gone away
};

class Stream {
public:
    // Opens and prepares the file; throws nothing. Check `valid()` and `error()`.
    Stream(const std::string& path, const StreamSetup& setup); // [gui]
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool valid() const;                   // [gui]
    int error() const { return m_error; } // [gui]

    // --- GUI side: commands take effect at the device's next mix.
    void play(bool restart);             // [gui]
    void stop();                         // [gui]
    std::uint32_t activity() const;      // [gui] BASS_ACTIVE_*
    std::uint32_t flags() const;         // [any]
    void setFlags(std::uint32_t flags);  // [gui] only the loop bit changes
    void setVolume(int volume);          // [gui] 0..100
    std::int64_t lengthFrames() const;   // [any] in the file's own frames
    std::int64_t positionFrames() const; // [gui] played frames of the current lap, file's frames
    int sourceRate() const { return m_sourceRate; }
    int sourceChannels() const { return m_sourceChannels; }
    int leftChannel() const { return m_setup.leftChannel; }
    int rightChannel() const { return m_setup.rightChannel; }

    // The stream has been let go of (freed by the GUI, or an auto-free stream that ended).
    void markReleased();                                                         // [gui]
    bool released() const { return m_released.load(std::memory_order_acquire); } // [any]
    std::chrono::steady_clock::time_point releasedAt() const; // [any] once released()
    // True once the callback has acknowledged the last command and is silent.
    bool silent() const; // [any]
    // An auto-free stream that has finished playing.
    bool finishedAutoFree() const; // [any]

    // --- Decoder side.
    // Works out the exact length and keeps the ring full. Returns true when it did work.
    bool fill(std::size_t maxFrames); // [decoder]

    // --- Audio side.
    // Writes `frames` stereo frames of this stream, gain applied, into `out` (adding
    // nothing when it is silent). Returns false when nothing was written.
    bool render(float* out, std::size_t frames) noexcept; // [audio]

private:
    enum class State : std::uint32_t { Stopped = 0, Playing = 1, Stalled = 2 };
    enum class Command : std::uint32_t { None = 0, Start = 1, Stop = 2 };

    void publishState(State state) noexcept;                                        // [audio]
    void dropStaleRingData(std::uint32_t epoch) noexcept;                           // [audio]
    bool takeRingData(float* out, std::size_t frames, std::size_t& taken) noexcept; // [audio]
    void prepareEpoch(std::uint32_t epoch);                                         // [decoder]
    void publishLength(std::int64_t sourceFrames, std::int64_t lapFrames);          // [decoder]
    std::size_t nextLapChunk(float* out, std::size_t frames);                       // [decoder]

    // Fixed at creation.
    StreamSetup m_setup;
    int m_error = 0;
    int m_sourceRate = 0;
    int m_sourceChannels = 0;
    std::unique_ptr<Decoder> m_decoder;     // [decoder] after creation
    std::unique_ptr<Converter> m_converter; // [decoder] after creation
    std::vector<float> m_head;              // the lap's first frames, stereo
    std::int64_t m_headFrames = 0;
    std::unique_ptr<FrameRing> m_ring;

    // Lengths: exact once known; until then an estimate (the lap's end is not acted on).
    std::atomic<std::int64_t> m_sourceLength{0};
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
    // Audio -> GUI: last command seen (sequence << 8 | State), and the lap position.
    std::atomic<std::uint64_t> m_audioState{0};
    std::atomic<std::int64_t> m_playedFrames{0};
    std::atomic<bool> m_released{false};
    std::atomic<std::chrono::steady_clock::rep> m_releasedAt{0};

    // GUI only.
    std::uint32_t m_commandSeq = 0;
    Command m_lastCommand = Command::None;
    std::uint32_t m_epochCounter = 0;
    bool m_epochUnused = true; // the wanted epoch has not been started yet

    // Decoder only.
    std::uint32_t m_preparedEpoch = 0;
    std::int64_t m_lapWritten = 0; // lap frames written to the ring for the prepared epoch
    bool m_lengthChecked = false;
    std::vector<float> m_fillBuffer;

    // Audio only.
    std::uint32_t m_seenSeq = 0;
    State m_state = State::Stopped;
    std::uint32_t m_playEpoch = 0;
    std::int64_t m_lapPos = 0;
    float m_currentGain = 1.0f;
};

} // namespace rondelia::audio
