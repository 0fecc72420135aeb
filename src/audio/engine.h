#pragma once
// The library's one engine: the backend, the devices, the stream handles and the decoder
// workers. The BASS_* functions are thin calls into it. Every method is the GUI thread's
// ([gui]) unless it says otherwise; the workers reach the engine only through the stream
// snapshot and the housekeeping they are given.

#include "backend.h"
#include "bass.h"
#include "decoder_pool.h"
#include "device.h"
#include "dropouts.h"
#include "stream.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rondelia::audio {

class Engine {
public:
    static Engine& instance();
    ~Engine();

    // [gui] Frees every device and stream, then uses `backend` (tests and benchmarks use a
    // virtual one; the program leaves the default, the sound server).
    void useBackend(std::shared_ptr<Backend> backend);
    void setVersion(DWORD version) { m_version = version; } // [gui]

    DWORD version() const { return m_version; }
    const char* deviceDescription(DWORD device);
    bool init(int device, DWORD freq);
    bool setDevice(DWORD device);
    bool getInfo(BASS_INFO* info);
    bool freeDevice();
    HSTREAM createStream(const char* path, DWORD flags);
    bool freeStream(HSTREAM handle);
    bool play(DWORD handle, bool restart);
    bool stop(DWORD handle);
    bool setFlags(DWORD handle, DWORD flags);
    // The live stream behind `handle`, or null (and the error set).
    Stream* stream(DWORD handle);
    // [gui] Returns once every ring is as full as it goes and every length is counted.
    void waitForDecoder();
    // [gui] Returns once every stream's head is decoded.
    void waitForHeads() { m_pool->finishHeads(); }
    // [gui] Opens files with `opener` from now on (a test double); null: the real decoders.
    void useDecoderOpener(DecoderOpener opener) { m_opener = std::move(opener); }
    // [gui] The dropouts heard so far.
    std::vector<OutputDropouts> outputDropouts();
    std::uint64_t dryRings();
    std::uint64_t outputRewrites(DWORD device);
    std::size_t decoderWorkers() const { return m_pool->workerCount(); }

    int error() const { return m_error; }
    bool fail(int code) {
        m_error = code;
        return false;
    }
    bool succeed() {
        m_error = ErrorOk;
        return true;
    }

private:
    Engine();
    Backend& backend();
    void refreshDevices();
    std::shared_ptr<Device> currentDevice();
    void releaseAutoFreed();
    void releaseAll();
    void tellDevices(void (Device::*call)());
    void publishStreams();           // [gui] [decoder]
    StreamSnapshot streamSnapshot(); // [any]
    void housekeeping();             // [decoder] the background thread

    std::shared_ptr<Backend> m_backend;
    DWORD m_version = 0x02030000;
    int m_error = ErrorOk;

    std::vector<DeviceInfo> m_deviceInfos; // device d is entry d - 1
    bool m_enumerated = false;
    int m_currentDevice = 1;

    // GUI only.
    std::unordered_map<DWORD, std::shared_ptr<Stream>> m_handles;
    DWORD m_nextHandle = 0x10000;

    // Shared with the decoder thread.
    std::mutex m_devicesMutex;
    std::vector<std::shared_ptr<Device>> m_devices; // by device number - 1; null = not initialised
    std::atomic<bool> m_autoFreeDue{false};         // an auto-free stream has finished
    DecoderOpener m_opener;                         // [gui]

    // Every stream of every initialised device, for the decoder workers.
    PiMutex m_snapshotMutex; // the rescuers take it too
    StreamSnapshot m_snapshot;

    // Streams freed before the callback let go of them, and streams that ran dry: logged at
    // most once a second by the background thread.
    std::uint64_t m_loggedDry = 0;
    std::chrono::steady_clock::time_point m_lastDryLog{};
    std::atomic<std::uint64_t> m_dryOfFreedStreams{0};
    std::mutex m_housekeepingMutex; // the background thread, or a test's waitForDecoder

    std::unique_ptr<DecoderPool> m_pool; // last: its threads use everything above
};

} // namespace rondelia::audio
