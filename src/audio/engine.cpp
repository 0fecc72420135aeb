/*
 * Runs the one audio engine behind the BASS_* calls: a backend, one slot per enumerated device,
 * the GUI's handle map, and a snapshot of every stream that the decoder workers read. GUI calls
 * open or free devices and streams, then republish the snapshot so the workers see the new set.
 * The pool's housekeeping callback has each device collect streams it no longer needs, republishes
 * when a list changed, and sums and logs buffers that ran dry. Device numbers run from 1 and map
 * to slot number minus one. Every public call records its outcome in m_error through fail() or
 * succeed().
 */
#include "engine.h"

#include "backend_chain.h"
#include "jack_backend.h"
#include "pulse_backend.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace rondelia::audio {

namespace {
constexpr auto kDryLogInterval = std::chrono::seconds(1);
} // namespace

Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

// The pool reaches the engine only through these two callbacks: one reads the current stream
// snapshot, the other runs a housekeeping round.
Engine::Engine()
    : m_pool(std::make_unique<DecoderPool>([this] { return streamSnapshot(); },
                                           [this] { housekeeping(); })) {}

Engine::~Engine() {
    // The workers are stopped first, so no housekeeping round or snapshot read runs while
    // releaseAll tears the devices and handles down.
    m_pool.reset();
    releaseAll();
}

Backend& Engine::backend() {
    // Built lazily on first use; useBackend can replace it before or after that.
    if (!m_backend) {
        std::vector<std::unique_ptr<Backend>> systems;
        systems.push_back(makePulseBackend());
        systems.push_back(makeJackBackend()); // after: it may come and go
        m_backend = makeBackendChain(std::move(systems));
    }
    return *m_backend;
}

void Engine::useBackend(std::shared_ptr<Backend> backend) {
    // Devices opened on the old backend are closed while it is still in place.
    releaseAll();
    m_backend = std::move(backend);
    // Clearing the enumeration makes the next refreshDevices ask the new backend for its devices,
    // so numbering starts afresh.
    m_deviceInfos.clear();
    m_enumerated = false;
    m_currentDevice = 1;
    m_error = ErrorOk;
}

void Engine::releaseAll() {
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(m_devicesMutex);
        // The slots are taken under the lock and closed outside it, so m_devicesMutex is not held
        // while an output shuts down. With m_devices now empty, refreshDevices sees nothing open
        // and enumerates again.
        devices.swap(m_devices);
    }
    for (auto& device : devices)
        if (device) device->close();
    for (auto& [handle, stream] : m_handles) stream->markReleased();
    m_handles.clear();
    // With no devices left, this publishes an empty snapshot.
    publishStreams();
}

void Engine::publishStreams() {
    // A new vector is built and the pointer swapped, so a worker still holding an older snapshot
    // keeps it intact. The devices lock is released before the snapshot lock is taken.
    auto streams = std::make_shared<std::vector<std::shared_ptr<Stream>>>();
    {
        std::lock_guard lock(m_devicesMutex);
        for (const auto& device : m_devices) {
            if (!device) continue;
            const auto own = device->streams();
            streams->insert(streams->end(), own.begin(), own.end());
        }
    }
    std::lock_guard lock(m_snapshotMutex);
    m_snapshot = std::move(streams);
}

StreamSnapshot Engine::streamSnapshot() {
    std::lock_guard lock(m_snapshotMutex);
    return m_snapshot;
}

void Engine::housekeeping() {
    std::lock_guard housekeepingLock(m_housekeepingMutex);
    std::vector<std::shared_ptr<Device>> devices;
    {
        // Devices are copied out so that collect() runs without m_devicesMutex held.
        std::lock_guard lock(m_devicesMutex);
        for (const auto& device : m_devices)
            if (device) devices.push_back(device);
    }
    const StreamSnapshot streams = streamSnapshot();
    std::uint64_t dry = 0;
    if (streams) {
        for (const auto& stream : *streams) {
            // A finished auto-free stream that still has a handle raises the flag. The next GUI
            // call then drops that handle in releaseAutoFreed.
            if (!stream->released() && stream->finishedAutoFree())
                m_autoFreeDue.store(true, std::memory_order_release);
            dry += stream->dryCount();
        }
    }
    bool changed = false;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& device : devices) {
        // Dry counts of the streams a device takes out are kept in m_dryOfFreedStreams, since
        // those streams leave the snapshot.
        const Device::Collected collected = device->collect(now);
        changed |= collected.changed;
        m_dryOfFreedStreams.fetch_add(collected.dryCount, std::memory_order_relaxed);
    }
    // Republished only when some device's list changed.
    if (changed) publishStreams();

    // A ring that ran dry is a dropout on air: say so, but at most once a second.
    dry += m_dryOfFreedStreams.load(std::memory_order_relaxed);
    // For example, dry is 3, m_loggedDry is 1 and the last log was 0.4 s ago: nothing is printed.
    // The first round 1 s after that log prints 3.
    if (dry > m_loggedDry && now - m_lastDryLog >= kDryLogInterval) {
        std::fprintf(stderr, "rondelia: %llu dropout(s) so far: a stream's buffer ran dry\n",
                     static_cast<unsigned long long>(dry));
        m_loggedDry = dry;
        m_lastDryLog = now;
    }
}

void Engine::refreshDevices() {
    {
        std::lock_guard lock(m_devicesMutex);
        // Enumeration happens the first time, or again whenever no device is initialised. It
        // resets every slot to null, one per device found.
        const bool anyOpen = std::any_of(m_devices.begin(), m_devices.end(),
                                         [](const auto& d) { return d != nullptr; });
        // The numbering must not change under initialised devices.
        if (m_enumerated && anyOpen) return;
    }
    m_deviceInfos = backend().enumerate();
    // Sorting by group, then id, fixes the numbering: device d is the d-th entry in this order.
    std::sort(m_deviceInfos.begin(), m_deviceInfos.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) {
                  return std::tie(a.group, a.id) < std::tie(b.group, b.id);
              });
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
    // The pointer lives in m_deviceInfos and stays valid only until a later enumeration replaces
    // that vector.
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
    // The device is built and opened before it is stored, so a failed open leaves its slot null.
    if (const ErrorCode error = opened->open(backend()); error != ErrorOk) return fail(error);
    {
        std::lock_guard lock(m_devicesMutex);
        m_devices[std::size_t(device) - 1] = std::move(opened);
    }
    m_currentDevice = device;
    return succeed();
}

bool Engine::setDevice(DWORD device) {
    if (device < 1 || device > m_deviceInfos.size()) return fail(ErrorDevice);
    // The current device changes even when it is not initialised. Calls that go through
    // currentDevice() then fail with ErrorInit until init succeeds.
    m_currentDevice = int(device);
    std::lock_guard lock(m_devicesMutex);
    if (!m_devices[device - 1]) return fail(ErrorInit);
    return succeed();
}

std::shared_ptr<Device> Engine::currentDevice() {
    std::lock_guard lock(m_devicesMutex);
    // If m_currentDevice were 0, the subtraction would wrap to a huge index and the device would
    // come back null.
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
        // Swapping the device out leaves its slot null, so init can open that number again.
        device.swap(m_devices[index]);
    }
    device->close();
    // Its streams go with it.
    const auto streams = device->streams();
    // Handles whose stream belongs to this device are released and erased. Handles of other
    // devices stay.
    std::erase_if(m_handles, [&](auto& entry) {
        const bool ours = std::find(streams.begin(), streams.end(), entry.second) != streams.end();
        if (ours) entry.second->markReleased();
        return ours;
    });
    publishStreams();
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
    setup.open = m_opener;
    // The speaker pair comes from flag bits 24 to 31, and 0 means pair 1. For example, 0x02000000
    // gives pair 2.
    const int pair = std::max(1, int((flags >> 24) & 0xff));
    if (!device->pairChannels(pair, setup.leftChannel, setup.rightChannel)) {
        fail(ErrorIllegal);
        return 0;
    }
    auto created = Stream::create(path, setup);
    if (!created) {
        fail(created.error());
        return 0;
    }
    std::shared_ptr<Stream> stream = std::move(*created);
    DWORD handle = m_nextHandle++;
    while (handle == 0 || m_handles.count(handle)) handle = m_nextHandle++;
    m_handles.emplace(handle, stream);
    device->attach(std::move(stream));
    publishStreams();
    // Not a wake(): a session of hundreds of players would wake every decoder thread as
    // often, each to look over every stream, while the GUI thread builds the window. Only
    // loaders that rest are woken; busy ones find the stream in their next round.
    m_pool->streamsAdded();
    succeed();
    return handle;
}

bool Engine::freeStream(HSTREAM handle) {
    releaseAutoFreed();
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return fail(ErrorHandle);
    // The stream stays in its device's list, and in the snapshot, until a housekeeping round's
    // collect() takes it out. From here on only the handle is gone.
    it->second->stop(); // fades out over a few frames instead of cutting off mid-wave
    it->second->markReleased();
    m_handles.erase(it);
    return succeed();
}

bool Engine::play(DWORD handle, bool restart) {
    Stream* stream = this->stream(handle);
    if (!stream) return false;
    // Every open device is told, not only the stream's own: the others find no start
    // waiting and leave their queues alone, and there are seldom more than a few.
    tellDevices(&Device::startComing);
    stream->play(restart);
    tellDevices(&Device::mixChanged);
    m_pool->wake();
    return true;
}

void Engine::tellDevices(void (Device::*call)()) {
    std::lock_guard lock(m_devicesMutex);
    // Called with m_devicesMutex held, so slots cannot change during the round.
    for (const auto& device : m_devices)
        if (device) ((*device).*call)();
}

bool Engine::stop(DWORD handle) {
    Stream* stream = this->stream(handle);
    if (!stream) return false;
    // A stream stopped already gives the workers nothing to do: no wake, so a stop of a
    // whole grid does not keep taking the processor from the thread that stops it.
    if (stream->stop()) m_pool->wake();
    return true;
}

bool Engine::setFlags(DWORD handle, DWORD flags) {
    Stream* stream = this->stream(handle);
    if (!stream) return false;
    stream->setFlags(flags);
    m_pool->wake(); // a loop switched on may need the next lap written
    return true;
}

Stream* Engine::stream(DWORD handle) {
    // Finished auto-free streams are dropped first, so such a handle already gives ErrorHandle
    // here.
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
    // The flag is cleared before the scan. Housekeeping raises it again in a later round for any
    // finished stream that still has a handle.
    if (!m_autoFreeDue.exchange(false, std::memory_order_acq_rel)) return;
    std::erase_if(m_handles, [](auto& entry) {
        if (!entry.second->finishedAutoFree()) return false;
        entry.second->markReleased();
        return true;
    });
}

void Engine::waitForDecoder() {
    m_pool->finishPendingWork();
}

std::vector<OutputDropouts> Engine::outputDropouts() {
    std::vector<OutputDropouts> result;
    std::lock_guard lock(m_devicesMutex);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (!m_devices[i]) continue;
        result.push_back(
            {DWORD(i + 1), m_devices[i]->underflows(), m_devices[i]->targetLatencyUs()});
    }
    return result;
}

std::uint64_t Engine::outputRewrites(DWORD device) {
    std::lock_guard lock(m_devicesMutex);
    // Device 0 wraps to the largest index and yields 0, as an uninitialised device does.
    const auto index = std::size_t(device) - 1;
    return index < m_devices.size() && m_devices[index] ? m_devices[index]->rewrites() : 0;
}

Dropouts dropouts() {
    Engine& engine = Engine::instance();
    // Gathers both counts from the singleton, for dropouts.h.
    return {engine.outputDropouts(), engine.dryRings()};
}

std::uint64_t Engine::dryRings() {
    // Freed streams' counts plus the live ones, the same sum housekeeping logs, without logging
    // it.
    std::uint64_t dry = m_dryOfFreedStreams.load(std::memory_order_relaxed);
    if (const StreamSnapshot streams = streamSnapshot())
        for (const auto& stream : *streams) dry += stream->dryCount();
    return dry;
}

} // namespace rondelia::audio
