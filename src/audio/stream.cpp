#include "stream.h"

#include "bass.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rondelia::audio {

namespace {
constexpr std::size_t kRingFrames = 32768; // about 0.7 s at 48 kHz
constexpr std::size_t kFillChunkFrames = 1024;
// A worker refills a stream once this much room has been played out of its ring: smaller
// top-ups cost a claim, a resampler call and, above all, a worker's wake-up for little. The
// ring still holds over half a second then.
constexpr std::size_t kMinRefillFrames = 4096;
// A stop fades the sound out over this many frames instead of cutting it mid-wave.
constexpr std::size_t kDeclickFrames = 96;
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// The packed atomics: a command with its sequence number, the callback's state with the
// sequence of the last command it saw, and an epoch with the ring index where its data
// begins.
std::uint64_t packCommand(std::uint32_t seq, std::uint32_t command) {
    return (std::uint64_t(seq) << 8) | command;
}
std::uint32_t sequenceOf(std::uint64_t packed) {
    return std::uint32_t(packed >> 8);
}
std::uint32_t kindOf(std::uint64_t packed) {
    return std::uint32_t(packed & 0xff);
}
constexpr std::uint64_t kEpochMask = 0xffff;
std::uint64_t packMark(std::uint64_t ringIndex, std::uint32_t epoch) {
    return (ringIndex << 16) | (epoch & kEpochMask);
}
std::uint64_t markIndex(std::uint64_t mark) {
    return mark >> 16;
}
bool markIsFor(std::uint64_t mark, std::uint32_t epoch) {
    return (mark & kEpochMask) == (epoch & kEpochMask);
}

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

// Where readLap puts the lap's frames: run `n` frames long, the `at`-th of the buffer first.
struct CopyTo {
    float* out;
    void operator()(const float* run, std::size_t n, std::size_t at) const noexcept {
        std::memcpy(out + at * 2, run, n * 2 * sizeof(float));
    }
};

constexpr int kLineSamples = 16;
constexpr int kPrefetchSamples = 32 * kLineSamples;
constexpr std::size_t kPrefetchFrames = std::size_t(kPrefetchSamples) / 2;

// dst[j] += run[j] * gain(j) over `samples` samples, a kilobyte at a time, each asking first
// for the lines kPrefetchSamples further on: the rings are far larger than the caches, and the
// processor's own prefetching, which starts afresh on every page, left the loop waiting. The
// inner loop stays a plain one so that it vectorises.
template <class Gain>
inline void addRun(float* __restrict dst, const float* __restrict run, int samples,
                   Gain gain) noexcept {
    constexpr int kChunkSamples = 16 * kLineSamples;
    for (int j = 0; j < samples; j += kChunkSamples) {
        const int end = std::min(j + kChunkSamples, samples);
        for (int line = j; line < end; line += kLineSamples)
            __builtin_prefetch(run + line + kPrefetchSamples);
        for (int k = j; k < end; ++k) dst[k] += run[k] * gain(k);
    }
}

// The two adds, each also compiled for AVX2, which the processor's check at start-up picks:
// twice the samples per instruction where it has it. AVX2 alone, not FMA, so that a multiply
// and an add stay two roundings, as in the render path, and the samples are the same. Picked
// by a flag, not by the loader (target_clones): ThreadSanitizer's runtime is not up yet when
// the loader would pick, and the tests run under it.
struct SteadyGain {
    float gain;
    float operator()(int) const noexcept { return gain; }
};
// The frame's gain from its index, sample by sample: one contiguous run, which vectorises,
// where a loop over frames would spread each gain over two.
struct RampGain {
    float base, slope;
    int first;
    float operator()(int j) const noexcept { return base + slope * float(first + (j >> 1)); }
};
[[gnu::target("avx2")]] void addSteadyAvx2(float* __restrict dst, const float* __restrict run,
                                           int samples, SteadyGain gain) noexcept {
    addRun(dst, run, samples, gain);
}
void addSteadyPlain(float* __restrict dst, const float* __restrict run, int samples,
                    SteadyGain gain) noexcept {
    addRun(dst, run, samples, gain);
}
[[gnu::target("avx2")]] void addRampAvx2(float* __restrict dst, const float* __restrict run,
                                         int samples, RampGain gain) noexcept {
    addRun(dst, run, samples, gain);
}
void addRampPlain(float* __restrict dst, const float* __restrict run, int samples,
                  RampGain gain) noexcept {
    addRun(dst, run, samples, gain);
}

const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

void addSteady(float* dst, const float* run, int samples, SteadyGain gain) noexcept {
    if (kHasAvx2)
        addSteadyAvx2(dst, run, samples, gain);
    else
        addSteadyPlain(dst, run, samples, gain);
}
void addRamp(float* dst, const float* run, int samples, RampGain gain) noexcept {
    if (kHasAvx2)
        addRampAvx2(dst, run, samples, gain);
    else
        addRampPlain(dst, run, samples, gain);
}

// Adds the frames, gain ramped across the buffer exactly as applyRamp ramps it, into the two
// channels of a device buffer: one pass from the ring to the output, with no copy between.
struct MixInto {
    float* out;
    int channels;
    int left;
    int right;
    float from;
    float step; // 0 for a steady gain

    void operator()(const float* run, std::size_t n, std::size_t at) const noexcept {
        const int first = int(at); // a buffer is a device's mixing chunk, far below int's range
        if (channels == 2 && left == 0 && right == 1) {
            float* dst = out + at * 2;
            const int samples = int(n) * 2;
            // By value: a gain read through `this` could be one of the floats written.
            const float base = from;
            const float slope = step;
            if (slope == 0.0f)
                addSteady(dst, run, samples, {base});
            else
                addRamp(dst, run, samples, {base, slope, first});
            return;
        }
        const auto stride = std::size_t(channels);
        for (int i = 0; i < int(n); ++i) {
            const float gain = step == 0.0f ? from : from + step * float(first + i);
            float* frame = out + std::size_t(first + i) * stride;
            frame[left] += run[2 * i] * gain;
            frame[right] += run[2 * i + 1] * gain;
        }
    }
};
} // namespace

Stream::Stream(const std::string& path, const StreamSetup& setup) : m_setup(setup), m_path(path) {
    if (!m_setup.open) m_setup.open = openDecoder;
}

Result<std::shared_ptr<Stream>> Stream::create(const std::string& path, const StreamSetup& setup) {
    std::shared_ptr<Stream> stream(new Stream(path, setup));
    const ErrorCode error = stream->open();
    if (error != ErrorOk) return error;
    return stream;
}

ErrorCode Stream::open() {
    auto opened = m_setup.open(m_path);
    if (!opened) return opened.error();
    m_decoder = std::move(*opened);
    m_sourceRate = m_decoder->sampleRate();
    m_sourceChannels = m_decoder->channels();
    if (m_sourceRate <= 0 || m_sourceChannels <= 0) return ErrorFormat;
    auto converter = Converter::create(*m_decoder, m_setup.deviceRate);
    if (!converter) return converter.error();
    m_converter = std::move(*converter);
    m_flags.store(m_setup.flags, std::memory_order_relaxed);
    m_tail.resize(kDeclickFrames * 2);
    const std::int64_t stated = m_decoder->frames();
    if (stated <= 0) {
        // Headers that state no sound at all (a header without its data, a cut file): such a
        // file is tiny or damaged, so its head is decoded here and now, and one without a
        // frame of sound is refused as a file that cannot be read. A file whose stated sound
        // turns out to be undecodable gives a stream that ends as soon as it starts.
        decodeHead(std::size_t(m_setup.deviceRate));
        return m_headFrames > 0 ? ErrorOk : ErrorFormat;
    }
    if (m_decoder->lengthIsExact())
        publishLength(stated, m_converter->toDeviceFrames(stated));
    else // an estimate to show until the head, the count or the end of reading says
        m_sourceLength.store(std::max<std::int64_t>(0, stated), std::memory_order_relaxed);
    return ErrorOk;
}

void Stream::decodeHead(std::size_t maxFrames) {
    const std::size_t capacity = std::size_t(m_setup.deviceRate);
    if (m_head.empty()) m_head.assign(capacity * 2, 0.0f);
    // A start that waits for the head waits for all of it: no round trip per slice.
    if (playingOrStarting()) maxFrames = capacity;
    const std::size_t want = std::min(maxFrames, capacity - m_headDecoded);
    const std::size_t got = m_converter->produce(m_head.data() + m_headDecoded * 2, want);
    m_headDecoded += got;
    if (got == want && m_headDecoded < capacity) return; // more slices to come

    if (m_headDecoded < capacity) {
        // The whole file fits in the head: its length is known now.
        const std::int64_t source = m_converter->sourceFramesRead();
        const std::int64_t lap =
            std::min<std::int64_t>(m_converter->toDeviceFrames(source), std::int64_t(capacity));
        m_headFrames = lap; // frames the resampler fell short by are the zeros already there
        m_head.resize(std::size_t(lap) * 2);
        m_head.shrink_to_fit();
        publishLength(source, lap);
        m_converter.reset(); // nothing more to read
        m_decoder.reset();
    } else {
        m_headFrames = std::int64_t(capacity);
        m_lapWritten = m_headFrames; // the converter now stands right after the head
        if (!m_decoder->lengthIsExact()) m_count.store(Count::Pending, std::memory_order_release);
        m_ring.emplace(kRingFrames);
    }
    m_headReady.store(true, std::memory_order_release);
}

Stream::~Stream() = default;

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
    m_command.store(packCommand(++m_commandSeq, std::uint32_t(Command::Start)),
                    std::memory_order_release);
}

bool Stream::stop() {
    m_lastCommand = Command::Stop;
    m_command.store(packCommand(++m_commandSeq, std::uint32_t(Command::Stop)),
                    std::memory_order_release);
    // The next start needs its data from the head on; a stream stopped already has it.
    if (m_epochUnused) return false;
    m_wantedEpoch.store(++m_epochCounter, std::memory_order_release);
    m_epochUnused = true;
    return true;
}

std::uint32_t Stream::activity() const {
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    std::uint32_t activity = kindOf(state);
    if (sequenceOf(state) != m_commandSeq)
        activity = m_lastCommand == Command::Start ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    if (activity == std::uint32_t(State::Stopping)) activity = BASS_ACTIVE_STOPPED;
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

bool Stream::lengthIsExact() const {
    return m_lengthExact.load(std::memory_order_acquire);
}

std::int64_t Stream::positionFrames() const {
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    if (sequenceOf(state) != m_commandSeq && m_lastCommand == Command::Start) return 0;
    const std::int64_t played = m_playedFrames.load(std::memory_order_relaxed);
    const std::int64_t length = lengthFrames();
    if (m_sourceRate == m_setup.deviceRate) return std::min(played, length);
    const auto source = std::int64_t((__int128(played) * m_sourceRate + m_setup.deviceRate / 2) /
                                     m_setup.deviceRate);
    return std::min(source, length);
}

bool Stream::silent() const {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    return sequenceOf(state) == sequenceOf(command) &&
           kindOf(state) == std::uint32_t(State::Stopped);
}

bool Stream::finishedAutoFree() const {
    if (!(m_flags.load(std::memory_order_relaxed) & BASS_STREAM_AUTOFREE)) return false;
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    return sequenceOf(command) != 0 && silent();
}

// ---------------------------------------------------------------- decoder side

bool Stream::playingOrStarting() const {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    if (kindOf(command) != std::uint32_t(Command::Start)) return false;
    // A start that the callback has seen and then ended at the file's end plays no more.
    const std::uint64_t state = m_audioState.load(std::memory_order_acquire);
    return !(sequenceOf(state) == sequenceOf(command) &&
             kindOf(state) == std::uint32_t(State::Stopped));
}

bool Stream::prepareDue(std::uint32_t wanted) const {
    // A start that the callback already plays needs its data now; after a stop, only once
    // the fade-out is over, as it fades the frames still in the ring.
    if (m_playingEpoch.load(std::memory_order_acquire) == wanted && playingOrStarting())
        return true;
    return silent();
}

RefillNeed Stream::refillNeed() const {
    if (released()) return {};
    if (!headReady()) {
        // A start waiting for its head is late on air already: before anything else.
        if (playingOrStarting()) return {RefillNeed::Urgent, 0};
        return {RefillNeed::Head, 0};
    }
    if (!m_ring) return {};
    // m_preparedEpoch and the writer's position belong to the claim holder; a stale view
    // here costs at most a refill call that finds nothing to do.
    const std::uint32_t wanted = m_wantedEpoch.load(std::memory_order_acquire);
    const std::uint64_t mark = m_epochMark.load(std::memory_order_acquire);
    const bool prepared = markIsFor(mark, wanted);
    const bool looping = m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP;
    // A stream that has written its file to the end has nothing more to give until it
    // loops or starts again.
    const bool roomToFill = m_ring->writable() >= kMinRefillFrames &&
                            !(m_writerAtEnd.load(std::memory_order_relaxed) && !looping);
    if (playingOrStarting()) {
        if (prepared && !roomToFill) return {};
        if (!prepared && m_playingEpoch.load(std::memory_order_acquire) != wanted) return {};
        RefillNeed need;
        need.kind = RefillNeed::Urgent;
        need.bufferedFrames = m_headAhead.load(std::memory_order_relaxed) +
                              (prepared ? std::int64_t(m_ring->readable()) : 0);
        return need;
    }
    // A stopped stream's next start is prepared, and its ring filled, ahead of that start;
    // and a length counted meanwhile is taken, so that the counter shows it.
    if (!prepared) return silent() ? RefillNeed{RefillNeed::Idle, 0} : RefillNeed{};
    if (roomToFill || m_count.load(std::memory_order_acquire) == Count::Done)
        return {RefillNeed::Idle, 0};
    return {};
}

std::int64_t Stream::framesUntilRefill() const {
    if (released() || !headReady() || !m_ring || !playingOrStarting()) return -1;
    const bool looping = m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP;
    if (m_writerAtEnd.load(std::memory_order_relaxed) && !looping) return -1;
    const std::size_t room = m_ring->writable();
    return room >= kMinRefillFrames ? 0 : std::int64_t(kMinRefillFrames - room);
}

bool Stream::rewindSource() {
    if (m_converter->rewind()) return true;
    // The decoder could not go back (a file that changed under us, a seek that a damaged
    // file refuses): a new decoder stands at the first frame by construction.
    auto opened = m_setup.open(m_path);
    if (!opened) return false;
    std::unique_ptr<Decoder> decoder = std::move(*opened);
    if (!decoder || decoder->sampleRate() != m_sourceRate ||
        decoder->channels() != m_sourceChannels)
        return false;
    auto converter = Converter::create(*decoder, m_setup.deviceRate);
    if (!converter) return false;
    m_converter = std::move(*converter); // the old converter goes before its decoder
    m_decoder = std::move(decoder);
    return true;
}

void Stream::prepareEpoch(std::uint32_t epoch) {
    m_preparedEpoch = epoch;
    m_writingFirstLap = true;
    m_lapWritten = m_headFrames;
    m_writerAtEnd.store(false, std::memory_order_relaxed);
    m_sourceBroken = !rewindSource();
    // The callback plays the head from memory; the ring takes over right after it.
    if (!m_sourceBroken) m_converter->skip(m_headFrames);
    m_epochMark.store(packMark(m_ring->writeIndex(), epoch), std::memory_order_release);
}

void Stream::takeCountResult() {
    if (m_count.load(std::memory_order_acquire) != Count::Done) return;
    m_count.store(Count::Taken, std::memory_order_relaxed);
    if (m_lengthExact.load(std::memory_order_relaxed)) return;
    const std::int64_t counted = m_countedFrames.load(std::memory_order_relaxed);
    if (counted < 0) return; // the count failed: the end of reading will say
    const std::int64_t lap = m_converter->toDeviceFrames(counted);
    // Reading has gone further than the count says: the file has grown, or the two disagree
    // on a damaged file. Reading's own end is then the one to go by.
    if (!m_writingFirstLap || lap < m_lapWritten) return;
    publishLength(counted, lap);
}

std::size_t Stream::nextLapChunk(float* out, std::size_t frames) {
    if (m_sourceBroken) return 0;
    const bool exact = m_lengthExact.load(std::memory_order_acquire);
    const std::int64_t lap = exact ? m_lapFrames.load(std::memory_order_relaxed) : kNoEnd;
    if (m_lapWritten >= lap) {
        if (!(m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP)) {
            m_writerAtEnd.store(true, std::memory_order_relaxed);
            return 0;
        }
        // The next lap of a loop follows in the ring without a gap, from its first frame:
        // no head to decode again and throw away.
        if (!rewindSource()) {
            m_sourceBroken = true;
            return 0;
        }
        m_lapWritten = 0;
        m_writingFirstLap = false;
        m_writerAtEnd.store(false, std::memory_order_relaxed);
    }
    const std::size_t want =
        std::size_t(std::min<std::int64_t>(std::int64_t(frames), lap - m_lapWritten));
    std::size_t got = m_converter->produce(out, want);
    if (got < want && m_converter->sourceEnded()) {
        const std::int64_t source = m_converter->sourceFramesRead();
        const std::int64_t actual = m_converter->toDeviceFrames(source);
        if (exact && actual > m_lapWritten + std::int64_t(got)) {
            // The resampler gave a few frames fewer than the length says: pad with silence.
            const std::size_t padded =
                std::size_t(std::min<std::int64_t>(std::int64_t(want), actual - m_lapWritten));
            std::fill(out + got * 2, out + padded * 2, 0.0f);
            got = padded;
        }
        // The end of reading is the length: it makes an estimate exact, and a damaged file
        // that ends before its stated length ends its lap here.
        if (!exact || m_lapWritten + std::int64_t(got) < lap)
            publishLength(source, m_lapWritten + std::int64_t(got));
    }
    m_lapWritten += std::int64_t(got);
    return got;
}

bool Stream::refill(std::size_t maxFrames) {
    if (released()) return false;
    bool worked = false;
    if (!headReady()) {
        decodeHead(maxFrames);
        // Unless a start waits, a head is one slice of work: the ring can wait its turn.
        if (!headReady() || !playingOrStarting()) return true;
        worked = true;
    }
    if (!m_ring) return worked;
    takeCountResult();
    const std::uint32_t wanted = m_wantedEpoch.load(std::memory_order_acquire);
    if (wanted != m_preparedEpoch) {
        if (!prepareDue(wanted)) return false;
        prepareEpoch(wanted);
        worked = true;
    }
    while (maxFrames > 0) {
        const std::size_t room = std::min({m_ring->writable(), maxFrames, kFillChunkFrames});
        if (room == 0) break;
        // Converted straight into the ring's free space.
        const std::size_t got = m_ring->writeInPlace(
            room, [this](float* run, std::size_t length) { return nextLapChunk(run, length); });
        if (got == 0) break;
        maxFrames -= got;
        worked = true;
    }
    return worked;
}

bool Stream::takeCountJob() {
    Count expected = Count::Pending;
    return m_count.compare_exchange_strong(expected, Count::Running, std::memory_order_acq_rel);
}

void Stream::countLength() {
    std::int64_t frames = -1;
    if (auto opened = m_setup.open(m_path); opened && *opened) {
        Decoder& decoder = **opened;
        decoder.scan();
        // A count that could not finish is no length: it must never pass for an exact one.
        if (decoder.lengthIsExact()) frames = decoder.frames();
    }
    m_countedFrames.store(frames, std::memory_order_relaxed);
    m_count.store(Count::Done, std::memory_order_release);
}

bool Stream::countPending() const {
    const Count count = m_count.load(std::memory_order_acquire);
    return count == Count::Pending || count == Count::Running;
}

// ---------------------------------------------------------------- audio side

void Stream::publishState(State state) noexcept {
    m_audioState.store(packCommand(m_seenSeq, std::uint32_t(state)), std::memory_order_release);
}

void Stream::dropStaleRingData(std::uint32_t epoch) noexcept {
    // Data written for a start that was taken back goes at once, not when the head has
    // played, so that the workers have room to prepare this start meanwhile.
    const std::uint64_t mark = m_epochMark.load(std::memory_order_acquire);
    if (markIsFor(mark, epoch)) m_ring->discardUntil(markIndex(mark));
}

template <class Sink>
bool Stream::takeRingData(Sink& sink, std::size_t at, std::size_t frames,
                          std::size_t& taken) noexcept {
    taken = 0;
    if (!m_ring) return false;
    const std::uint64_t mark = m_epochMark.load(std::memory_order_acquire);
    if (!markIsFor(mark, m_playEpoch)) return false; // not prepared yet
    m_ring->discardUntil(markIndex(mark));
    taken = m_ring->readInPlace(frames, [&](const float* run, std::size_t length) {
        sink(run, length, at);
        at += length;
    });
    return taken > 0;
}

template <class Sink>
std::size_t Stream::readLap(Sink& sink, std::size_t frames, bool& stalled, bool& ended) noexcept {
    std::size_t done = 0;
    while (done < frames) {
        const bool exact = m_lengthExact.load(std::memory_order_acquire);
        const std::int64_t lap = exact ? m_lapFrames.load(std::memory_order_relaxed) : kNoEnd;
        if (m_lapPos >= lap) {
            if ((m_flags.load(std::memory_order_relaxed) & BASS_SAMPLE_LOOP) && lap > 0) {
                m_lapPos = 0;
                m_playingFirstLap = false;
                continue;
            }
            ended = true;
            break;
        }
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(std::int64_t(frames - done), lap - m_lapPos));
        std::size_t taken = 0;
        if (m_lapPos < m_headFrames && (m_playingFirstLap || !m_ring)) {
            taken = std::min(want, std::size_t(m_headFrames - m_lapPos));
            sink(m_head.data() + m_lapPos * 2, taken, done);
        } else if (!takeRingData(sink, done, want, taken)) {
            stalled = true;
            break;
        }
        m_lapPos += std::int64_t(taken);
        done += taken;
    }
    m_playedFrames.store(m_lapPos, std::memory_order_relaxed);
    const bool inHead = m_playingFirstLap || !m_ring;
    m_headAhead.store(inHead ? std::max<std::int64_t>(0, m_headFrames - m_lapPos) : 0,
                      std::memory_order_relaxed);
    return done;
}

void Stream::beginFadeOut() noexcept {
    m_state = State::Stopping;
    m_fadeFrom = m_currentGain;
    m_fadeLeft = kDeclickFrames;
}

void Stream::prefetch() noexcept {
    if (!headReady()) return;
    if ((m_playingFirstLap || !m_ring) && m_lapPos < m_headFrames) {
        const float* next = m_head.data() + m_lapPos * 2;
        for (std::size_t i = 0; i < kPrefetchFrames * 2; i += std::size_t(kLineSamples))
            __builtin_prefetch(next + i);
    } else if (m_ring) {
        m_ring->prefetchRead(kPrefetchFrames);
    }
}

void Stream::prefetchState() const noexcept {
    __builtin_prefetch(this);
    __builtin_prefetch(&m_sourceLength);
    __builtin_prefetch(&m_seenSeq);
    // The ring's reader line, where there is a ring: it lies at the start of the optional. An
    // address, not a read, so the stream without a ring costs nothing either.
    __builtin_prefetch(&m_ring);
}

void Stream::mix(float* out, std::size_t frames, int channels, float* scratch) noexcept {
    const int left = m_setup.leftChannel;
    const int right = m_setup.rightChannel;
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    const bool steady = sequenceOf(command) == m_seenSeq && headReady() &&
                        (m_state == State::Playing || m_state == State::Stalled);
    if (!steady || left >= channels || right >= channels) {
        // A command to take in, a fade, a tail, or a pair the device does not have: the
        // general path, through the scratch buffer.
        if (!render(scratch, frames) || left >= channels || right >= channels) return;
        MixInto add{out, channels, left, right, 1.0f, 0.0f};
        add(scratch, frames, 0);
        return;
    }
    // Playing on, which is nearly every stream in nearly every buffer: the lap's frames go
    // from the head or the ring straight into the device's buffer.
    if (m_ring) dropStaleRingData(m_playEpoch);
    const float target = m_gain.load(std::memory_order_relaxed);
    MixInto add{
        out,           channels,
        left,          right,
        m_currentGain, m_currentGain == target ? 0.0f : (target - m_currentGain) / float(frames)};
    bool stalled = false;
    bool ended = false;
    readLap(add, frames, stalled, ended);
    m_currentGain = target;
    if (stalled && !m_wasStalled && heard()) m_dryCount.fetch_add(1, std::memory_order_relaxed);
    m_wasStalled = stalled;
    if (ended) m_state = State::Stopped;
    publishState(m_state == State::Playing && stalled ? State::Stalled : m_state);
}

bool Stream::heard() const noexcept {
    return !(m_setup.outputLost && m_setup.outputLost->load(std::memory_order_relaxed));
}

bool Stream::startPendingFromSilence() const noexcept {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    return sequenceOf(command) != m_seenSeq && kindOf(command) == std::uint32_t(Command::Start) &&
           m_state == State::Stopped && headReady();
}

bool Stream::render(float* out, std::size_t frames) noexcept {
    const std::uint64_t command = m_command.load(std::memory_order_acquire);
    // Before the head, nothing of the stream has been heard, nor may its buffers be touched.
    const bool ready = headReady();
    std::size_t tailFrames = 0;
    if (sequenceOf(command) != m_seenSeq) {
        m_seenSeq = sequenceOf(command);
        if (kindOf(command) == std::uint32_t(Command::Start)) {
            if (m_state != State::Stopped && ready) {
                // A restart: what was playing fades out under the new start instead of
                // breaking off mid-wave.
                if (m_state != State::Stopping) beginFadeOut();
                tailFrames = std::min({frames, m_fadeLeft, kDeclickFrames});
                bool stalled = false;
                bool ended = false;
                CopyTo copy{m_tail.data()};
                const std::size_t got = readLap(copy, tailFrames, stalled, ended);
                std::fill(m_tail.begin() + std::ptrdiff_t(got * 2),
                          m_tail.begin() + std::ptrdiff_t(tailFrames * 2), 0.0f);
                applyRamp(m_tail.data(), tailFrames,
                          m_fadeFrom * float(m_fadeLeft) / float(kDeclickFrames),
                          m_fadeFrom * float(m_fadeLeft - tailFrames) / float(kDeclickFrames));
            }
            m_playEpoch = m_wantedEpoch.load(std::memory_order_acquire);
            m_playingEpoch.store(m_playEpoch, std::memory_order_release);
            m_lapPos = 0;
            m_playingFirstLap = true;
            m_wasStalled = false;
            m_fadeLeft = 0;
            m_state = State::Playing;
            m_currentGain = m_gain.load(std::memory_order_relaxed);
        } else if (m_state == State::Playing || m_state == State::Stalled) {
            beginFadeOut();
        }
    }
    if (!ready) {
        // Nothing has played: a stop has nothing to fade, a start waits at its first frame.
        if (m_state == State::Stopping) m_state = State::Stopped;
        publishState(m_state);
        return false;
    }
    if (m_ring) {
        dropStaleRingData(m_state == State::Stopped ? m_wantedEpoch.load(std::memory_order_acquire)
                                                    : m_playEpoch);
    }
    if (m_state == State::Stopped) {
        publishState(State::Stopped);
        return false;
    }

    bool stalled = false;
    bool ended = false;
    const bool fading = m_state == State::Stopping;
    const std::size_t wanted = fading ? std::min(frames, m_fadeLeft) : frames;
    CopyTo copy{out};
    const std::size_t done = readLap(copy, wanted, stalled, ended);
    std::fill(out + done * 2, out + frames * 2, 0.0f);

    if (fading) {
        const float from = m_fadeFrom * float(m_fadeLeft) / float(kDeclickFrames);
        const float to = m_fadeFrom * float(m_fadeLeft - wanted) / float(kDeclickFrames);
        applyRamp(out, wanted, from, to);
        m_fadeLeft -= wanted;
        if (m_fadeLeft == 0 || ended) m_state = State::Stopped;
    } else {
        const float target = m_gain.load(std::memory_order_relaxed);
        applyRamp(out, frames, m_currentGain, target);
        m_currentGain = target;
        if (stalled && !m_wasStalled && heard()) m_dryCount.fetch_add(1, std::memory_order_relaxed);
        m_wasStalled = stalled;
        if (ended) m_state = State::Stopped;
    }
    for (std::size_t i = 0; i < tailFrames * 2; ++i) out[i] += m_tail[i];

    State shown = m_state;
    if (m_state == State::Playing && stalled) shown = State::Stalled;
    publishState(shown);
    return done > 0 || tailFrames > 0;
}

} // namespace rondelia::audio
