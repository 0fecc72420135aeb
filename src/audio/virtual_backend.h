#pragma once
// A backend whose devices the caller describes and whose mix the caller pulls, for tests
// and benchmarks: no sound server, no timing, every sample visible.

#include "backend.h"
#include "engine_hooks.h" // the tests that use this backend use the hooks too

#include <mutex>
#include <string>
#include <vector>

namespace rondelia::audio {

struct VirtualDevice {
    std::string description;
    std::vector<ChannelPosition> channels{ChannelPosition::FrontLeft, ChannelPosition::FrontRight};
    int failCode = 0; // non-zero: opening the device fails with this error code
};

class VirtualBackend final : public Backend {
public:
    explicit VirtualBackend(std::vector<VirtualDevice> devices);
    ~VirtualBackend() override;

    std::vector<DeviceInfo> enumerate() override;
    Result<std::unique_ptr<OutputStream>> open(const DeviceInfo& device, int sampleRate,
                                               RenderTarget& target) override;

    // [any, one thread at a time] Mixes `frames` frames of device `number` (from 1, in the
    // order described) as its sound server would, interleaved at its channel count.
    // Returns nothing when the device is not open.
    std::vector<float> pull(int number, std::size_t frames);
    // The same into a buffer of frames * channels floats; false when not open.
    bool pullInto(int number, float* out, std::size_t frames);
    // As a sound server that rewrites its queue after a start: `queued` holds the last
    // `frames` frames pulled, not yet played; what the starts since then bring is added to
    // them. False when nothing was added (no start waiting, or the device is not open).
    bool rewriteQueued(int number, float* queued, std::size_t frames);
    // As a sound server's client that has asked where to write a start: pulls leave the
    // starts that rewriteQueued() would add waiting for it.
    void holdStarts(int number, bool hold);
    // Takes device `number` away as an unplugged card would: no more mixing.
    void unplug(int number);
    bool isOpen(int number) const;
    int sampleRate(int number) const;
    int channels(int number) const;

private:
    class Output;
    struct Slot {
        VirtualDevice device;
        RenderTarget* target = nullptr;
        int sampleRate = 0;
    };

    mutable std::mutex m_mutex; // a pull finishes before the device it mixes can close
    std::vector<Slot> m_slots;
};

} // namespace rondelia::audio
