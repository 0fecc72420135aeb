#pragma once
// The library's one engine: the backend, the devices, the stream handles and the decoder
// thread. The BASS_* functions are thin calls into it.

#include "backend.h"
#include "bass.h"
#include "device.h"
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
    // The live stream behind `handle`, or null (and the error set).
    Stream* stream(DWORD handle);
    void wakeDecoder(); // [gui]
    // [gui] Returns once the decoder thread has finished a whole pass begun after the call.
    void waitForDecoder();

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
    void decoderLoop(); // [decoder]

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

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    bool m_quit = false;
    std::atomic<std::uint64_t> m_passes{0};
    std::thread m_decoder;
};

} // namespace rondelia::audio
