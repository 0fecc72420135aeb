#pragma once
// One initialised output device: its running output stream and the streams it mixes.

#include "backend.h"
#include "stream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rondelia::audio {

class Device final : public RenderTarget {
public:
    Device(DeviceInfo info, int sampleRate);
    ~Device() override;

    // Opens the output and starts mixing (silence until something plays); ErrorOk, or why
    // it could not.
    ErrorCode open(Backend& backend); // [gui]
    // Stops the output: no render() runs once this returns.
    void close(); // [gui]

    const DeviceInfo& info() const { return m_info; }
    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return int(m_info.channels.size()); }
    // The device channels that speaker pair `pair` (from 1) plays on; false if it has none.
    bool pairChannels(int pair, int& left, int& right) const;

    void attach(std::shared_ptr<Stream> stream);          // [gui]
    std::vector<std::shared_ptr<Stream>> streams() const; // [gui] [decoder]
    // Takes released streams that have fallen silent (or were let go of long enough ago)
    // out of the mix, and frees what the callback can no longer be using.
    struct Collected {
        bool changed = false;       // the stream list is another now
        std::uint64_t dryCount = 0; // the dropouts of the streams taken out
    };
    Collected collect(std::chrono::steady_clock::time_point now); // [decoder]

    // [gui] What the sound system says of this output (0 when it is closed).
    std::uint64_t underflows() const;
    std::uint64_t targetLatencyUs() const;

    // [gui] A stream of this device is about to be started, and was: the output may rewrite
    // its queue for it.
    void startComing();
    void mixChanged();
    // [gui] Starts that the output rewrote its queue for (0 when it is closed).
    std::uint64_t rewrites() const;

    void render(float* out, std::size_t frames, int channels) noexcept override; // [audio]
    void lost() noexcept override;                                               // [audio]
    bool changePending() noexcept override;                                      // [audio]
    void holdStarts(bool hold) noexcept override;                                // [audio]
    bool renderChange(float* queued, std::size_t frames, int channels) noexcept override;
    // Set once the device has gone away; its streams then report themselves stalled.
    std::shared_ptr<const std::atomic<bool>> lostFlag() const { return m_lost; } // [any]

private:
    struct StreamList {
        std::vector<std::shared_ptr<Stream>> streams;
    };
    struct Retired {
        std::unique_ptr<StreamList> list;
        std::uint64_t renderSeq;
    };

    void publish(std::unique_ptr<StreamList> list); // with m_mutex held
    // [audio] Adds the stream's `count` frames in the scratch buffer into `out`.
    static void addPair(const Stream& stream, const float* scratch, float* out, std::size_t count,
                        int channels) noexcept;

    DeviceInfo m_info;
    int m_sampleRate;
    std::unique_ptr<OutputStream> m_output;

    mutable std::mutex m_mutex; // GUI and decoder threads only, never the callback
    std::unique_ptr<StreamList> m_current;
    std::vector<Retired> m_retired;

    std::atomic<StreamList*> m_live{nullptr};  // what the callback mixes
    std::atomic<std::uint64_t> m_renderSeq{0}; // odd while the callback runs
    std::vector<float> m_scratch;              // [audio] one stream's frames
    bool m_holdStarts = false;                 // [audio]
    std::shared_ptr<std::atomic<bool>> m_lost = std::make_shared<std::atomic<bool>>(false);
};

} // namespace rondelia::audio
