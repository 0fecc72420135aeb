#include "ini_index.h"

#include <QtGlobal>

#include <bit>
#include <utility>

namespace rondelia::platform::ini {

void PlaceIndex::reserve(std::size_t count) {
    // At most three quarters full, and at least 16 slots.
    const std::size_t needed = std::bit_ceil(std::max<std::size_t>(16, count + count / 3 + 1));
    if (needed > m_slots.size()) rebuild(needed);
}

void PlaceIndex::rebuild(std::size_t slots) {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slots));
    m_mask = slots - 1;
    m_shift = unsigned(64 - std::countr_zero(slots));
    for (const Slot& slot : old)
        if (slot.place.section != kEmpty) place(slot);
}

void PlaceIndex::place(const Slot& slot) {
    std::size_t i = home(slot.hash);
    while (m_slots[i].place.section != kEmpty) i = (i + 1) & m_mask;
    m_slots[i] = slot;
}

void PlaceIndex::insert(std::size_t hash, Place where) {
    Q_ASSERT(where.section != kEmpty);
    reserve(m_count + 1);
    place(Slot{hash, where});
    ++m_count;
}

void PlaceIndex::erase(std::size_t hash, Place where) {
    Q_ASSERT(!m_slots.empty());
    if (m_slots.empty()) return;
    std::size_t hole = home(hash);
    while (!(m_slots[hole].hash == hash && m_slots[hole].place == where)) {
        // Not there after all: a stale entry is better than a loop that never ends.
        Q_ASSERT(m_slots[hole].place.section != kEmpty);
        if (m_slots[hole].place.section == kEmpty) return;
        hole = (hole + 1) & m_mask;
    }
    // Every entry after the hole, up to the next empty slot, that would not be found from
    // its home with the hole empty moves into it (and leaves a hole of its own).
    for (std::size_t next = (hole + 1) & m_mask; m_slots[next].place.section != kEmpty;
         next = (next + 1) & m_mask) {
        const std::size_t from = home(m_slots[next].hash);
        // Whether `from` lies cyclically in (hole, next]: then the entry stays.
        const bool stays =
            hole < next ? (from > hole && from <= next) : (from > hole || from <= next);
        if (stays) continue;
        m_slots[hole] = m_slots[next];
        hole = next;
    }
    m_slots[hole] = Slot{};
    --m_count;
}

} // namespace rondelia::platform::ini
