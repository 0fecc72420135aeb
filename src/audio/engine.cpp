#include "engine.h"

#include "pulse_backend.h"

#include <algorithm>

namespace rondelia::audio {

namespace {
// How often the decoder thread looks at the streams when nobody wakes it: well inside
// what a ring holds, so a playing stream never runs dry.
constexpr auto kDecoderPeriod = std::chrono::milliseconds(10);
constexpr std::size_t kFillSliceFrames = 8192;
} // namespace

Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

Engine::Engine() : m_decoder([this] { decoderLoop(); }) {}

Engine::~Engine() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_decoder.join();
    releaseAll();
}

Backend& Engine::backend() {
    if (!m_backend) m_backend = makePulseBackend();
    return *m_backend;
}

void Engine::useBackend(std::shared_ptr<Backend> backend) {
    releaseAll();
    m_backend = std::move(backend);
    m_deviceInfos.clear();
    m_enumerated = false;
    m_currentDevice = 1;
    m_error = ErrorOk;
}

void Engine::releaseAll() {
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(m_devicesMutex);
        devices.swap(m_devices);
    }
    for (auto& device : devices)
        if (device) device->close();
    for (auto& [handle, stream] : m_handles) stream->markReleased();
    m_handles.clear();
}

void Engine::refreshDevices() {
    {
        std::lock_guard lock(m_devicesMutex);
        const bool anyOpen = std::any_of(m_devices.begin(), m_devices.end(),
                                         [](const auto& d) { return d != nullptr; });
        // The numbering must not change under initialised devices.
        if (m_enumerated && anyOpen) return;
    }
    m_deviceInfos = backend().enumerate();
    std::sort(m_deviceInfos.begin(), m_deviceInfos.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.id < b.id; });
    m_enumerated = true;
    std::lock_guard lock(m_devicesMutex);
    m_devices.clear();
    m_devices.resize(m_deviceInfos.size());
}

const char* Engine::deviceDescription(DWORD device) {
    refreshDevices();
    if (device < 1 || device > m_deviceInfos.size()) {
        fail(ErrorDevice);
        return nullptr;
    }
    succeed();
    return m_deviceInfos[device - 1].description.c_str();
}

bool Engine::init(int device, DWORD freq) {
    refreshDevices();
    if (device == -1) device = 1; // the default device
    if (device < 1 || std::size_t(device) > m_deviceInfos.size()) return fail(ErrorDevice);
    if (freq < 8000 || freq > 384000) return fail(ErrorFrequency);
    {
        std::lock_guard lock(m_devicesMutex);
        if (m_devices[std::size_t(device) - 1]) return fail(ErrorAlready);
    }
    auto opened = std::make_shared<Device>(m_deviceInfos[std::size_t(device) - 1], int(freq));
    int error = ErrorDriver;
    if (!opened->open(backend(), error)) return fail(error != ErrorOk ? error : ErrorDriver);
    {
        std::lock_guard lock(m_devicesMutex);
        m_devices[std::size_t(device) - 1] = std::move(opened);
    }
    m_currentDevice = device;
    return succeed();
}

bool Engine::setDevice(DWORD device) {
    if (device < 1 || device > m_deviceInfos.size()) return fail(ErrorDevice);
    m_currentDevice = int(device);
    std::lock_guard lock(m_devicesMutex);
    if (!m_devices[device - 1]) return fail(ErrorInit);
    return succeed();
}

std::shared_ptr<Device> Engine::currentDevice() {
    std::lock_guard lock(m_devicesMutex);
    const auto index = std::size_t(m_currentDevice - 1);
    return index < m_devices.size() ? m_devices[index] : nullptr;
}

bool Engine::getInfo(BASS_INFO* info) {
    const auto device = currentDevice();
    if (!device) return fail(ErrorInit);
    if (!info) return fail(ErrorIllegal);
    info->speakers = DWORD(device->channelCount());
    info->freq = DWORD(device->sampleRate());
    return succeed();
}

bool Engine::freeDevice() {
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(m_devicesMutex);
        const auto index = std::size_t(m_currentDevice - 1);
        if (index >= m_devices.size() || !m_devices[index]) return fail(ErrorInit);
        device.swap(m_devices[index]);
    }
    device->close();
    // Its streams go with it.
    const auto streams = device->streams();
    std::erase_if(m_handles, [&](auto& entry) {
        const bool ours = std::find(streams.begin(), streams.end(), entry.second) != streams.end();
        if (ours) entry.second->markReleased();
        return ours;
    });
    return succeed();
}

HSTREAM Engine::createStream(const char* path, DWORD flags) {
    releaseAutoFreed();
    const auto device = currentDevice();
    if (!device) {
        fail(ErrorInit);
        return 0;
    }
    if (!path) {
        fail(ErrorFileOpen);
        return 0;
    }
    StreamSetup setup;
    setup.deviceRate = device->sampleRate();
    setup.flags = flags;
    setup.outputLost = device->lostFlag();
    const int pair = std::max(1, int((flags >> 24) & 0xff));
    if (!device->pairChannels(pair, setup.leftChannel, setup.rightChannel)) {
        fail(ErrorIllegal);
        return 0;
    }
    auto stream = std::make_shared<Stream>(path, setup);
    if (!stream->valid()) {
        fail(stream->error());
        return 0;
    }
    DWORD handle = m_nextHandle++;
    while (handle == 0 || m_handles.count(handle)) handle = m_nextHandle++;
    m_handles.emplace(handle, stream);
    device->attach(std::move(stream));
    wakeDecoder();
    succeed();
    return handle;
}

bool Engine::freeStream(HSTREAM handle) {
    releaseAutoFreed();
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return fail(ErrorHandle);
    it->second->stop(); // fades out over a few frames instead of cutting off mid-wave
    it->second->markReleased();
    m_handles.erase(it);
    wakeDecoder();
    return succeed();
}

Stream* Engine::stream(DWORD handle) {
    releaseAutoFreed();
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) {
        fail(ErrorHandle);
        return nullptr;
    }
    succeed();
    return it->second.get();
}

void Engine::releaseAutoFreed() {
    if (!m_autoFreeDue.exchange(false, std::memory_order_acq_rel)) return;
    std::erase_if(m_handles, [](auto& entry) {
        if (!entry.second->finishedAutoFree()) return false;
        entry.second->markReleased();
        return true;
    });
}

void Engine::wakeDecoder() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wake.notify_one();
}

void Engine::waitForDecoder() {
    const std::uint64_t start = m_passes.load(std::memory_order_acquire);
    while (m_passes.load(std::memory_order_acquire) < start + 2) {
        wakeDecoder();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void Engine::decoderLoop() {
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::shared_ptr<Stream>> streams;
    for (;;) {
        {
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, kDecoderPeriod, [this] { return m_quit || m_wakeRequested; });
            if (m_quit) return;
            m_wakeRequested = false;
        }
        {
            std::lock_guard lock(m_devicesMutex);
            devices.clear();
            for (const auto& device : m_devices)
                if (device) devices.push_back(device);
        }
        streams.clear();
        for (const auto& device : devices) {
            const auto own = device->streams();
            streams.insert(streams.end(), own.begin(), own.end());
        }
        for (const auto& stream : streams)
            if (!stream->released() && stream->finishedAutoFree())
                m_autoFreeDue.store(true, std::memory_order_release);
        // Slices, so that one long file cannot keep the others waiting.
        bool worked = true;
        while (worked) {
            worked = false;
            for (const auto& stream : streams) worked |= stream->fill(kFillSliceFrames);
        }
        const auto now = std::chrono::steady_clock::now();
        for (const auto& device : devices) device->collect(now);
        m_passes.fetch_add(1, std::memory_order_release);
        streams.clear(); // the last owner of a freed stream may be this thread
        devices.clear();
    }
}

} // namespace rondelia::audio
