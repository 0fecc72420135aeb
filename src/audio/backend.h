#pragma once
// The seam between the engine and a sound system. The program uses the PulseAudio
// backend, and the JACK one after it; tests and benchmarks use the virtual one and pull
// the mix themselves.

#include "result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rondelia::audio {

// Where a channel of a device sits. Pairs are mapped by position where the device names
// its channels this way, and by index otherwise.
enum class ChannelPosition {
    FrontLeft,
    FrontRight,
    RearLeft,
    RearRight,
    FrontCenter,
    Lfe,
    SideLeft,
    SideRight,
    Other, // aux channels and anything else without a fixed speaker place
};

struct DeviceInfo {
    std::string id;          // stable name; devices are numbered in the order of this name
    std::string description; // what the operator sees
    std::vector<ChannelPosition> channels;
    // Devices are numbered by group, then by id: a sound system that comes and goes (a JACK
    // server) gets a later group, so the numbers of the devices before it never move.
    int group = 0;
};

// Called by a running device to fill its buffer: interleaved float, `channels` per frame.
class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    virtual void render(float* out, std::size_t frames, int channels) noexcept = 0; // [audio]
    // The device has gone away for good (unplugged, its sink unloaded): no render() follows.
    virtual void lost() noexcept {} // [audio]

    // A backend that can rewrite what it has queued but not yet played asks these, so that
    // a start is heard after the device's own latency instead of behind the whole queue.
    // Whether a change is waiting that renderChange() would add.
    virtual bool changePending() noexcept { return false; } // [audio]
    // While held, render() leaves the starts that renderChange() would add waiting for it:
    // the backend has asked where to write them, and a refill meanwhile would put them
    // behind the whole queue.
    virtual void holdStarts(bool /*hold*/) noexcept {} // [audio]
    // `queued` holds the `frames` frames written last, not yet played; adds to them what
    // the waiting changes bring from their first frame, as if they had been asked before
    // those frames were mixed. The next render() goes on from there. Returns false, with
    // `queued` untouched, when there was nothing to add.
    virtual bool renderChange(float* /*queued*/, std::size_t /*frames*/,
                              int /*channels*/) noexcept { // [audio]
        return false;
    }
};

// One open device. Closing (destruction) stops calls to the render target before it returns.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // [any] Times the sound system found this output's buffer empty (a dropout heard on the
    // device), since it was opened.
    virtual std::uint64_t underflows() const { return 0; }
    // [any] The buffering the output asks of the sound system now, in microseconds; it grows
    // after underflows. 0 where the backend has no such setting.
    virtual std::uint64_t targetLatencyUs() const { return 0; }
    // [any] A start is about to be asked for: a backend that rewrites its queue for starts
    // has its refills leave it out (RenderTarget::holdStarts) until it has written it, as a
    // refill in between would put it behind the whole queue. Never blocks.
    virtual void startComing() {}
    // [any] The mix has changed (a start): a backend that can, rewrites the part of its
    // queue not yet played through its target's renderChange(). Never blocks.
    virtual void mixChanged() {}
    // [any] Changes heard ahead of the queue by such a rewrite, since the output opened.
    virtual std::uint64_t rewrites() const { return 0; }
    // [any] Starts that went out behind the queue after all, since the output opened: the
    // sound system said where to write them only after a refill could wait no longer.
    virtual std::uint64_t lateStarts() const { return 0; }
    // [any] The rate the output runs at where the sound system imposes its own (a JACK
    // server runs every client at the server's rate); 0: the rate it was opened at.
    virtual int sampleRate() const { return 0; }
};

class Backend {
public:
    virtual ~Backend() = default;

    // [gui] A fresh list of the devices present now, in any order.
    virtual std::vector<DeviceInfo> enumerate() = 0;

    // [gui] Opens device `id` at `sampleRate` with its own channel count and map and starts
    // calling `target` at once, silence or not, until the stream is destroyed. Fails with
    // one of the library's error codes when the device cannot be opened.
    virtual Result<std::unique_ptr<OutputStream>> open(const DeviceInfo& device, int sampleRate,
                                                       RenderTarget& target) = 0;
};

} // namespace rondelia::audio
