#include "stream.h"

#include "bass.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rondelia::audio {

namespace {
constexpr std::size_t kRingFrames = 32768; // about 0.7 s at 48 kHz
constexpr std::size_t kFillChunkFrames = 1024;
// A stop fades the sound out over this many frames instead of cutting it mid-wave.
constexpr std::size_t kDeclickFrames = 96;
constexpr std::uint64_t kEpochMask = 0xffff;

void applyRamp(float* frames, std::size_t count, float from, float to) {
    if (from == to) {
        if (from == 1.0f) return;
        for (std::size_t i = 0; i < count * 2; ++i) frames[i] *= from;
        return;
    }
    // Each frame's gain from its index, not by adding up steps: a running sum chains every
    // frame to the one before (an addition's latency per frame) and stops vectorising, which
    // made this loop the mixer's bottleneck. An int index, because a 64-bit one converted to
    // float stops it too; a buffer is a device's mixing chunk, far below its range.
    const float step = (to - from) / float(count);
    const int n = int(count);
    for (int i = 0; i < n; ++i) {
        const float gain = from + step * float(i);
        frames[2 * i] *= gain;
        frames[2 * i + 1] *= gain;
    }
}
} // namespace

Stream::Stream(const std::string& path, const StreamSetup& setup) : m_setup(setup) {
    OpenError openError = OpenError::None;
    m_decoder = openDecoder(path, openError);
    if (!m_decoder) {
        m_error = openError == OpenError::CannotOpen ? ErrorFileOpen : ErrorFormat;
        return;
    }
    m_sourceRate = m_decoder->sampleRate();
    m_sourceChannels = m_decoder->channels();
    if (m_sourceRate <= 0 || m_sourceChannels <= 0) {
        m_error = ErrorFormat;
        m_decoder.reset();
        return;
    }
    try {
        m_converter = std::make_unique<Converter>(*m_decoder, setup.deviceRate);
    } catch (...) {
        m_error = ErrorFormat;
        m_decoder.reset();
        return;
    }
    m_flags.store(setup.flags, std::memory_order_relaxed);

    // The head: the first second, so that a start never waits for the disk.
    const std::size_t headCapacity = std::size_t(setup.deviceRate);
    m_head.assign(headCapacity * 2, 0.0f);
    const std::size_t got = m_converter->produce(m_head.data(), headCapacity);
    if (got < headCapacity) {
        // The whole file fits in the head: its length is known now.
        const std::int64_t source = m_converter->sourceFramesRead();
        const std::int64_t lap =
            std::min<std::int64_t>(m_converter->toDeviceFrames(source), std::int64_t(headCapacity));
        m_headFrames = lap; // frames the resampler fell short by are the zeros already there
        m_head.resize(std::size_t(lap) * 2);
        m_head.shrink_to_fit();
        publishLength(source, lap);
        m_lengthChecked = true;
        m_decoder.reset(); // nothing more to read
        m_converter.reset();
        if (source == 0) m_error = ErrorFormat; // a file without a single frame of sound
        return;
    }
    m_headFrames = std::int64_t(headCapacity);
    m_lapWritten = m_headFrames; // the converter now stands right after the head
    if (m_decoder->lengthIsExact()) {
        publishLength(m_decoder->frames(), m_converter->toDeviceFrames(m_decoder->frames()));
        m_lengthChecked = true;
    } else {
        m_sourceLength.store(m_decoder->frames(), std::memory_order_relaxed);
        m_lapFrames.store(m_converter->toDeviceFrames(m_decoder->frames()),
                          std::memory_order_relaxed);
    }
    m_ring = std::make_unique<FrameRing>(kRingFrames);
    m_fillBuffer.resize(kFillChunkFrames * 2);
}

Stream::~Stream() = default;

bool Stream::valid() const {
    return m_error == 0;
}

void Stream::publishLength(std::int64_t sourceFrames, std::int64_t lapFrames) {
    m_sourceLength.store(sourceFrames, std::memory_order_relaxed);
    m_lapFrames.store(lapFrames, std::memory_order_relaxed);
    m_lengthExact.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- GUI side

void Stream::play(bool restart) {
    if (!restart && activity() != BASS_ACTIVE_STOPPED) return;
    if (!m_epochUnused) m_wantedEpoch.store(++m_epochCounter, std::memory_order_release);
    m_epochUnused = false;
    m_lastCommand = Command::Start;
    m_command.store((std::uint64_t(++m_commandSeq) << 8) | std::uint64_t(Command::Start),
                    std::memory_order_release);
}

void Stream::stop() {
    m_lastCommand = Command::Stop;
    m_command.store((std::uint64_t(++m_commandSeq) << 8) | std::uint64_t(Command::Stop),
                    std::memory_order_release);
    // Have the next start's data ready while nothing plays.
    m_wantedEpoch.store(++m_epochCounter, std::memory_order_release);
    m_epochUnused = true;
}

std::uint32_t Stream::activity() const {
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    std::uint32_t activity = std::uint32_t(state & 0xff);
    if (std::uint32_t(state >> 8) != m_commandSeq)
        activity = m_lastCommand == Command::Start ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    // A stream whose device has gone away is not heard: say so rather than "playing".
    if (activity != BASS_ACTIVE_STOPPED && m_setup.outputLost &&
        m_setup.outputLost->load(std::memory_order_acquire))
        return BASS_ACTIVE_STALLED;
    return activity;
}

void Stream::markReleased() {
    m_releasedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                       std::memory_order_relaxed);
    m_released.store(true, std::memory_order_release);
}

std::chrono::steady_clock::time_point Stream::releasedAt() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_releasedAt.load(std::memory_order_relaxed)));
}

std::uint32_t Stream::flags() const {
    return m_flags.load(std::memory_order_relaxed);
}

void Stream::setFlags(std::uint32_t flags) {
    const std::uint32_t kept = m_flags.load(std::memory_order_relaxed) & ~BASS_SAMPLE_LOOP;
    m_flags.store(kept | (flags & BASS_SAMPLE_LOOP), std::memory_order_relaxed);
}

void Stream::setVolume(int volume) {
    m_gain.store(float(std::clamp(volume, 0, 100)) / 100.0f, std::memory_order_relaxed);
}

std::int64_t Stream::lengthFrames() const {
    return m_sourceLength.load(std::memory_order_relaxed);
}

std::int64_t Stream::positionFrames() const {
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    if (std::uint32_t(state >> 8) != m_commandSeq && m_lastCommand == Command::Start) return 0;
    const std::int64_t played = m_playedFrames.load(std::memory_order_relaxed);
    const std::int64_t length = lengthFrames();
    if (m_sourceRate == m_setup.deviceRate) return std::min(played, length);
    const std::int64_t source =
        (played * m_sourceRate + m_setup.deviceRate / 2) / m_setup.deviceRate;
    return std::min(source, length);
}

bool Stream::silent() const {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    return (state >> 8) == (command >> 8) && (state & 0xff) == std::uint64_t(State::Stopped);
}

bool Stream::finishedAutoFree() const {
    if (!(m_flags.load(std::memory_order_relaxed) & BASS_STREAM_AUTOFREE)) return false;
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    return (command >> 8) != 0 && silent();
}

// ---------------------------------------------------------------- decoder side

void Stream::prepareEpoch(std::uint32_t epoch) {
    m_preparedEpoch = epoch;
    m_converter->rewind();
    m_converter->skip(m_headFrames);
    m_lapWritten = m_headFrames;
    const std::uint64_t mark = m_ring->writeIndex();
    m_epochMark.store((mark << 16) | (epoch & kEpochMask), std::memory_order_release);
}

std::size_t Stream::nextLapChunk(float* out, std::size_t frames) {
    std::int64_t lap = m_lapFrames.load(std::memory_order_relaxed);
    if (m_lapWritten >= lap) {
        if (!(m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP)) return 0;
        // The next lap of a loop follows in the ring without a gap.
        m_converter->rewind();
        m_converter->skip(m_headFrames);
        m_lapWritten = m_headFrames;
        if (m_lapWritten >= lap) return 0;
    }
    const std::size_t want =
        std::size_t(std::min<std::int64_t>(std::int64_t(frames), lap - m_lapWritten));
    std::size_t got = m_converter->produce(out, want);
    if (got < want && m_converter->sourceEnded()) {
        const std::int64_t source = m_converter->sourceFramesRead();
        const std::int64_t actual = m_converter->toDeviceFrames(source);
        if (actual > m_lapWritten + std::int64_t(got)) {
            // The resampler gave a few frames fewer than the length says: pad with silence.
            const std::size_t padded =
                std::size_t(std::min<std::int64_t>(std::int64_t(want), actual - m_lapWritten));
            std::fill(out + got * 2, out + padded * 2, 0.0f);
            got = padded;
        }
        if (m_lapWritten + std::int64_t(got) < lap) {
            // The file ended before its stated length (a damaged file): the lap ends here.
            publishLength(source, m_lapWritten + std::int64_t(got));
        }
    }
    m_lapWritten += std::int64_t(got);
    return got;
}

bool Stream::fill(std::size_t maxFrames) {
    if (!m_ring || released()) return false;
    bool worked = false;
    if (!m_lengthChecked) {
        m_decoder->scan();
        publishLength(m_decoder->frames(), m_converter->toDeviceFrames(m_decoder->frames()));
        m_lengthChecked = true;
        worked = true;
    }
    const std::uint32_t wanted = m_wantedEpoch.load(std::memory_order_acquire);
    if (wanted != m_preparedEpoch) {
        prepareEpoch(wanted);
        worked = true;
    }
    while (maxFrames > 0) {
        const std::size_t room = std::min({m_ring->writable(), maxFrames, kFillChunkFrames});
        if (room == 0) break;
        const std::size_t got = nextLapChunk(m_fillBuffer.data(), room);
        if (got == 0) break;
        m_ring->write(m_fillBuffer.data(), got);
        maxFrames -= got;
        worked = true;
    }
    return worked;
}

// ---------------------------------------------------------------- audio side

void Stream::publishState(State state) noexcept {
    m_audioState.store((std::uint64_t(m_seenSeq) << 8) | std::uint64_t(state),
                       std::memory_order_release);
}

void Stream::dropStaleRingData(std::uint32_t epoch) noexcept {
    // Data written for a start that was taken back goes at once, not when the head has
    // played, so that the decoder thread has room to prepare this start meanwhile.
    const std::uint64_t mark = m_epochMark.load(std::memory_order_acquire);
    if ((mark & kEpochMask) == (epoch & kEpochMask)) m_ring->discardUntil(mark >> 16);
}

bool Stream::takeRingData(float* out, std::size_t frames, std::size_t& taken) noexcept {
    taken = 0;
    if (!m_ring) return false;
    const std::uint64_t mark = m_epochMark.load(std::memory_order_acquire);
    if ((mark & kEpochMask) != (m_playEpoch & kEpochMask)) return false; // not prepared yet
    m_ring->discardUntil(mark >> 16);
    taken = m_ring->read(out, frames);
    return taken > 0;
}

bool Stream::render(float* out, std::size_t frames) noexcept {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    const auto seq = std::uint32_t(command >> 8);
    bool fadeOut = false;
    if (seq != m_seenSeq) {
        m_seenSeq = seq;
        if (Command(command & 0xff) == Command::Start) {
            m_playEpoch = m_wantedEpoch.load(std::memory_order_acquire);
            m_lapPos = 0;
            m_state = State::Playing;
            m_currentGain = m_gain.load(std::memory_order_relaxed);
        } else {
            fadeOut = m_state != State::Stopped;
            m_state = State::Stopped;
        }
    }
    if (m_ring) {
        dropStaleRingData(m_state == State::Stopped ? m_wantedEpoch.load(std::memory_order_acquire)
                                                    : m_playEpoch);
    }
    if (m_state == State::Stopped && !fadeOut) {
        publishState(State::Stopped);
        return false;
    }

    std::size_t done = 0;
    bool stalled = false;
    bool ended = false;
    while (done < frames) {
        const bool exact = m_lengthExact.load(std::memory_order_acquire);
        const std::int64_t lap = exact ? m_lapFrames.load(std::memory_order_relaxed)
                                       : std::numeric_limits<std::int64_t>::max();
        if (m_lapPos >= lap) {
            if ((m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP) && lap > 0 &&
                !fadeOut) {
                m_lapPos = 0;
                continue;
            }
            ended = true;
            break;
        }
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(std::int64_t(frames - done), lap - m_lapPos));
        std::size_t taken = 0;
        if (m_lapPos < m_headFrames) {
            taken = std::min(want, std::size_t(m_headFrames - m_lapPos));
            std::memcpy(out + done * 2, m_head.data() + m_lapPos * 2, taken * 2 * sizeof(float));
        } else if (!takeRingData(out + done * 2, want, taken)) {
            stalled = true;
            break;
        }
        m_lapPos += std::int64_t(taken);
        done += taken;
    }
    std::fill(out + done * 2, out + frames * 2, 0.0f);

    const float target = m_gain.load(std::memory_order_relaxed);
    if (fadeOut) {
        const std::size_t fade = std::min(frames, kDeclickFrames);
        applyRamp(out, fade, m_currentGain, 0.0f);
        std::fill(out + fade * 2, out + frames * 2, 0.0f);
    } else {
        applyRamp(out, frames, m_currentGain, target);
        m_currentGain = target;
    }

    if (ended && !fadeOut) m_state = State::Stopped;
    State shown = m_state;
    if (m_state == State::Playing && stalled) shown = State::Stalled;
    m_playedFrames.store(m_lapPos, std::memory_order_relaxed);
    publishState(shown);
    return done > 0;
}

} // namespace rondelia::audio
