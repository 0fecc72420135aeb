#pragma once
// A ring of stereo frames between one producer (the decoder thread) and one consumer
// (a device callback). Indices count frames since the ring was made and never wrap, so
// "where fresh data starts" can be handed across threads as one number.
//
// Each side keeps the last index it saw of the other's on a line of its own, and reads the
// other's atomic only when that copy says there is not enough: the writer's index is written on
// another core at every refill, and reading it for every buffer of every stream cost the mixer
// a miss across cores each time.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rondelia::audio {

class FrameRing {
public:
    // `capacityFrames` is rounded up to a power of two.
    explicit FrameRing(std::size_t capacityFrames) {
        std::size_t capacity = 1;
        while (capacity < capacityFrames) capacity <<= 1;
        m_mask = capacity - 1;
        m_samples.assign(capacity * 2, 0.0f);
    }

    std::size_t capacity() const { return m_mask + 1; } // [any]

    std::uint64_t writeIndex() const { return m_written.load(std::memory_order_acquire); } // [any]
    std::size_t readable() const {                                                         // [any]
        return std::size_t(m_written.load(std::memory_order_acquire) -
                           m_read.load(std::memory_order_acquire));
    }
    std::size_t writable() const { return capacity() - readable(); } // [any]

    // Writes at most `count` frames; returns how many fitted.
    std::size_t write(const float* frames, std::size_t count) { // [decoder]
        std::size_t from = 0;
        return writeInPlace(count, [&](float* run, std::size_t room) {
            std::memcpy(run, frames + from * 2, room * 2 * sizeof(float));
            from += room;
            return room;
        });
    }

    // Lets `make(float* run, std::size_t room)` write up to `room` frames where they will lie,
    // in one run or two (the second after the wrap), and publishes what it says it wrote;
    // returns the frames written, at most `count`. A run shorter than its room ends the write.
    template <class Make> std::size_t writeInPlace(std::size_t count, Make&& make) { // [decoder]
        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        if (capacity() - std::size_t(written - m_readSeen) < count)
            m_readSeen = m_read.load(std::memory_order_acquire);
        count = std::min<std::size_t>(count, capacity() - std::size_t(written - m_readSeen));
        const std::size_t start = std::size_t(written & m_mask);
        const std::size_t first = std::min(count, capacity() - start);
        std::size_t done =
            first == 0 ? 0 : std::min(first, make(m_samples.data() + start * 2, first));
        if (done == first && count > first)
            done += std::min(count - first, make(m_samples.data(), count - first));
        m_written.store(written + done, std::memory_order_release);
        return done;
    }

    // Reads at most `count` frames; returns how many there were.
    std::size_t read(float* frames, std::size_t count) { // [audio]
        std::size_t to = 0;
        return readInPlace(count, [&](const float* run, std::size_t length) {
            std::memcpy(frames + to * 2, run, length * 2 * sizeof(float));
            to += length;
        });
    }

    // Hands at most `count` frames to `take(const float* run, std::size_t length)` where they
    // lie, in one run or two, then gives them up; returns how many there were. The mixer
    // reads the ring this way without a copy.
    template <class Take> std::size_t readInPlace(std::size_t count, Take&& take) { // [audio]
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        count = std::min<std::size_t>(count, std::size_t(writtenAtLeast(read + count) - read));
        const std::size_t start = std::size_t(read & m_mask);
        const std::size_t first = std::min(count, capacity() - start);
        if (first > 0) take(static_cast<const float*>(m_samples.data() + start * 2), first);
        if (count > first) take(static_cast<const float*>(m_samples.data()), count - first);
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

    // Asks the processor to fetch the next `count` frames to be read (at most what is
    // readable), so that they are on their way while the consumer is busy elsewhere.
    void prefetchRead(std::size_t count) { // [audio]
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        count = std::min<std::size_t>(count, std::size_t(writtenAtLeast(read + count) - read));
        constexpr std::size_t kLineFrames = 8; // 64 bytes
        for (std::size_t i = 0; i < count; i += kLineFrames)
            __builtin_prefetch(m_samples.data() + std::size_t((read + i) & m_mask) * 2);
    }

    // Drops everything before `index` (data written for a start that was taken back).
    void discardUntil(std::uint64_t index) { // [audio]
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        if (index <= read) return; // nearly always: nothing was taken back
        m_read.store(std::min(index, writtenAtLeast(index)), std::memory_order_release);
    }

private:
    // [audio] The writer's index, read again only when the copy is short of `wanted`.
    std::uint64_t writtenAtLeast(std::uint64_t wanted) {
        if (m_writtenSeen < wanted) m_writtenSeen = m_written.load(std::memory_order_acquire);
        return m_writtenSeen;
    }

    // The reader's line (first, where a prefetch of the ring's address finds it), all that it
    // reads: the samples' place (written by neither side) and
    // the reader's own index with its copy of the writer's.
    std::vector<float> m_samples; // sized once, never grown
    std::size_t m_mask = 0;
    std::atomic<std::uint64_t> m_read{0};
    std::uint64_t m_writtenSeen = 0; // [audio] m_written as the reader last read it
    // The writer's line.
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    std::uint64_t m_readSeen = 0; // [decoder] m_read as the writer last read it
};

} // namespace rondelia::audio
