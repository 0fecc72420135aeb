#pragma once
// Short MIDI messages handed from one thread to another without a lock or an allocation:
// one producer, one consumer, a fixed number of entries. Both a port's input (RtMidi's
// thread to ours) and the JACK output (ours to the server's process callback) use it.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rondelia::control {

template <std::size_t Size> class MidiQueue {
    static_assert((Size & (Size - 1)) == 0, "a power of two");

public:
    struct Entry {
        std::array<std::uint8_t, 3> bytes{}; // the first three bytes of the message
        std::uint8_t count = 0;              // its length, 4 for anything longer
    };

    // [producer] False, with nothing queued, when the consumer has fallen a whole queue
    // behind.
    bool push(const std::uint8_t* bytes, std::size_t size) {
        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        if (written - m_read.load(std::memory_order_acquire) >= Size) return false;
        Entry& entry = m_entries[written & (Size - 1)];
        entry.count = std::uint8_t(std::min<std::size_t>(size, 4));
        std::copy_n(bytes, std::min<std::size_t>(size, 3), entry.bytes.begin());
        m_written.store(written + 1, std::memory_order_release);
        return true;
    }

    // [consumer] Hands the waiting entries to take(entry) in order, each taken off the
    // queue first, until take returns false; that entry stays for the next drain.
    template <class Take> void drain(Take&& take) {
        std::uint64_t read = m_read.load(std::memory_order_relaxed);
        const std::uint64_t written = m_written.load(std::memory_order_acquire);
        for (; read < written; ++read) {
            const Entry entry = m_entries[read & (Size - 1)];
            if (!take(entry)) break;
            m_read.store(read + 1, std::memory_order_release);
        }
    }

    // [consumer, or either side once the other has stopped] Drops everything waiting.
    void clear() { m_read.store(m_written.load(std::memory_order_acquire)); }

private:
    std::array<Entry, Size> m_entries;
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
};

} // namespace rondelia::control
