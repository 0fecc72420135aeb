#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rondelia::platform::ini {

// Where the INI store finds a name: hashes to places (a section and a line), several
// places per hash allowed, in one flat table. A session of a thousand players has nine
// thousand keys; with a node of their own for each, making the nodes, looking each up (a
// cache miss per node visited) and freeing them cost more than the rest of reading the
// file. Open addressing with linear probing, kept at most three quarters full.
class PlaceIndex {
public:
    struct Place {
        std::uint32_t section;
        std::uint32_t line;
        bool operator==(const Place&) const = default;
    };

    // Room for `count` entries without growing.
    void reserve(std::size_t count);
    void insert(std::size_t hash, Place place);
    // Removes one entry of that hash and place; there must be one.
    void erase(std::size_t hash, Place place);
    // Calls visit(place) for every entry of that hash, in no particular order.
    template <typename Visit> void forEach(std::size_t hash, Visit&& visit) const {
        if (m_slots.empty()) return;
        for (std::size_t i = home(hash);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.place.section == kEmpty) return;
            if (slot.hash == hash) visit(slot.place);
        }
    }
    std::size_t size() const { return m_count; }

private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0); // no section has this number
    struct Slot {
        std::size_t hash;
        Place place{kEmpty, 0};
    };

    std::size_t home(std::size_t hash) const {
        // Fibonacci hashing: the top bits of the product depend on every bit of the hash.
        return std::size_t((std::uint64_t(hash) * 0x9E3779B97F4A7C15u) >> m_shift);
    }
    void rebuild(std::size_t slots);
    void place(const Slot& slot);

    std::vector<Slot> m_slots; // a power of two of them, or none
    std::size_t m_mask = 0;
    unsigned m_shift = 64;
    std::size_t m_count = 0;
};

} // namespace rondelia::platform::ini
