#pragma once
// A ring of stereo frames between one producer (the decoder thread) and one consumer
// (a device callback). Indices count frames since the ring was made and never wrap, so
// "where fresh data starts" can be handed across threads as one number.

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
        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        const std::uint64_t read = m_read.load(std::memory_order_acquire);
        count = std::min<std::size_t>(count, capacity() - std::size_t(written - read));
        store(frames, count, written);
        m_written.store(written + count, std::memory_order_release);
        return count;
    }

    // Reads at most `count` frames; returns how many there were.
    std::size_t read(float* frames, std::size_t count) { // [audio]
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        const std::uint64_t written = m_written.load(std::memory_order_acquire);
        count = std::min<std::size_t>(count, std::size_t(written - read));
        load(frames, count, read);
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

    // Drops everything before `index` (data written for a start that was taken back).
    void discardUntil(std::uint64_t index) { // [audio]
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        const std::uint64_t written = m_written.load(std::memory_order_acquire);
        m_read.store(std::clamp(index, read, written), std::memory_order_release);
    }

private:
    void store(const float* src, std::size_t count, std::uint64_t at) {
        const std::size_t start = std::size_t(at & m_mask);
        const std::size_t first = std::min(count, capacity() - start);
        std::memcpy(m_samples.data() + start * 2, src, first * 2 * sizeof(float));
        std::memcpy(m_samples.data(), src + first * 2, (count - first) * 2 * sizeof(float));
    }
    void load(float* dst, std::size_t count, std::uint64_t at) const {
        const std::size_t start = std::size_t(at & m_mask);
        const std::size_t first = std::min(count, capacity() - start);
        std::memcpy(dst, m_samples.data() + start * 2, first * 2 * sizeof(float));
        std::memcpy(dst + first * 2, m_samples.data(), (count - first) * 2 * sizeof(float));
    }

    std::vector<float> m_samples; // sized once, never grown
    std::size_t m_mask = 0;
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
};

} // namespace rondelia::audio
