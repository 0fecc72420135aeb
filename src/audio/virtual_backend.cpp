/*
 * Keeps one slot per described device, holding the render target opened on it and the rate it was
 * opened at, and lets a test drive the mix by hand by device number (from 1). Any access to a
 * slot's target or rate takes the mutex, so a pull, a rewrite or an unplug never overlaps the
 * Output's destructor, which clears the target when the stream is closed. open() finds its slot by
 * rebuilding the enumerated ids, so the id of a slot is tied to its position in the list given at
 * construction.
 */
#include "virtual_backend.h"

#include "engine.h"

#include <cstdio>

namespace rondelia::audio {

// The handle open() returns; it only remembers its slot, and destroying it detaches the target, so
// later pulls of that number return false.
class VirtualBackend::Output final : public OutputStream {
public:
    Output(VirtualBackend& owner, std::size_t index) : m_owner(owner), m_index(index) {}
    ~Output() override {
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_slots[m_index].target = nullptr;
    }

private:
    VirtualBackend& m_owner;
    std::size_t m_index;
};

VirtualBackend::VirtualBackend(std::vector<VirtualDevice> devices) {
    // Every slot starts closed: no target and a rate of 0.
    for (auto& device : devices) m_slots.push_back({std::move(device), nullptr, 0});
}

VirtualBackend::~VirtualBackend() = default;

std::vector<DeviceInfo> VirtualBackend::enumerate() {
    std::vector<DeviceInfo> infos;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        char id[32];
        // Zero-padding keeps the string order equal to the slot order up to 9999 devices: index 3
        // gives virtual.0003, which sorts before virtual.0012.
        std::snprintf(id, sizeof id, "virtual.%04zu", i); // sorts in the order described
        infos.push_back({id, m_slots[i].device.description, m_slots[i].device.channels});
    }
    return infos;
}

Result<std::unique_ptr<OutputStream>> VirtualBackend::open(const DeviceInfo& device, int sampleRate,
                                                           RenderTarget& target) {
    // The ids are rebuilt rather than parsed, so the index of the matching entry is the slot
    // index; an id that matches none gives ErrorDevice.
    const auto infos = enumerate();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].id != device.id) continue;
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[i];
        // A failCode fails the open before the target is stored, so the slot stays closed.
        if (slot.device.failCode != 0) return ErrorCode(slot.device.failCode);
        slot.target = &target;
        slot.sampleRate = sampleRate;
        return std::unique_ptr<OutputStream>(std::make_unique<Output>(*this, i));
    }
    return ErrorDevice;
}

bool VirtualBackend::pullInto(int number, float* out, std::size_t frames) {
    std::lock_guard lock(m_mutex);
    // Number 0 or below wraps to a huge index, which the bounds check rejects.
    const auto index = std::size_t(number - 1);
    if (index >= m_slots.size() || !m_slots[index].target) return false;
    // Rendered with the mutex held, so closing the stream waits until this pull is done.
    m_slots[index].target->render(out, frames, int(m_slots[index].device.channels.size()));
    return true;
}

bool VirtualBackend::rewriteQueued(int number, float* queued, std::size_t frames) {
    std::lock_guard lock(m_mutex);
    const auto index = std::size_t(number - 1);
    if (index >= m_slots.size() || !m_slots[index].target) return false;
    RenderTarget& target = *m_slots[index].target;
    // Without a pending change the queued frames are left untouched and false is returned.
    if (!target.changePending()) return false;
    return target.renderChange(queued, frames, int(m_slots[index].device.channels.size()));
}

void VirtualBackend::holdStarts(int number, bool hold) {
    std::lock_guard lock(m_mutex);
    const auto index = std::size_t(number - 1);
    if (index < m_slots.size() && m_slots[index].target) m_slots[index].target->holdStarts(hold);
}

std::vector<float> VirtualBackend::pull(int number, std::size_t frames) {
    // For an unknown number the channel count is 0; the max keeps the size at `frames`, and
    // pullInto then fails, so the result is empty.
    std::vector<float> out(frames * std::size_t(std::max(1, channels(number))));
    if (!pullInto(number, out.data(), frames)) return {};
    return out;
}

void VirtualBackend::unplug(int number) {
    std::lock_guard lock(m_mutex);
    const auto index = std::size_t(number - 1);
    if (index >= m_slots.size() || !m_slots[index].target) return;
    // The target is told it is lost before it is detached; the Output's later destructor only
    // clears the slot again.
    m_slots[index].target->lost();
    m_slots[index].target = nullptr;
}

bool VirtualBackend::isOpen(int number) const {
    std::lock_guard lock(m_mutex);
    const auto index = std::size_t(number - 1);
    return index < m_slots.size() && m_slots[index].target != nullptr;
}

int VirtualBackend::sampleRate(int number) const {
    std::lock_guard lock(m_mutex);
    const auto index = std::size_t(number - 1);
    return index < m_slots.size() ? m_slots[index].sampleRate : 0;
}

int VirtualBackend::channels(int number) const {
    // Takes no lock: only a slot's target and rate are written after construction, and this reads
    // neither.
    const auto index = std::size_t(number - 1);
    return index < m_slots.size() ? int(m_slots[index].device.channels.size()) : 0;
}

} // namespace rondelia::audio
