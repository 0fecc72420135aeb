#include "decoder_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace rondelia::audio {

namespace {
using Clock = std::chrono::steady_clock;

// How often the first worker and the rescuers look at the streams at most, and at least when
// nobody wakes them: between the two, as soon as a stream can need them, which they work out
// from what the rings hold. Both far inside what a ring holds (0.7 s).
constexpr auto kRefillPeriod = std::chrono::milliseconds(10);
constexpr auto kCalmPeriod = std::chrono::milliseconds(100);
// The housekeeper frees what the callbacks let go of and logs dropouts (once a second at
// most): nothing waits for it. The watchdog's look every 100 ms adds a worker 200 to 300 ms
// into a hanging read, well inside what a ring holds.
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(50);
constexpr auto kCountPeriod = std::chrono::milliseconds(50);
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(100);
constexpr auto kLoadPeriod = std::chrono::milliseconds(20);
// How long the loaders and the counter sleep once they found nothing to do. New streams and
// new heads wake them (streamsAdded(), headsMade()); what is left to this period is a
// stopped stream whose fade-out ended, whose next start the loaders then prepare: a start
// before that plays its head from memory meanwhile. Each wake-up of an idle thread costs a
// look over every stream, and on a virtual machine a timer's wake-up is dear: polled every
// 20 ms, the loader alone took 0.5% of a core while 64 carts played.
constexpr auto kLoadRestPeriod = std::chrono::milliseconds(200);
constexpr auto kCountRestPeriod = std::chrono::milliseconds(500);
// A loaders' round is made again after this long, so that the heads of streams made
// meanwhile go before the next starts of streams made earlier.
constexpr auto kLoadRoundAge = std::chrono::milliseconds(20);
// A slice this long means a read that hangs, not decoding: a slice decodes at most
// kUrgentSliceFrames, a few milliseconds of work even for a resampled MP3.
constexpr auto kStuckAfter = std::chrono::milliseconds(200);
constexpr std::size_t kUrgentSliceFrames = 8192;
constexpr std::size_t kIdleSliceFrames = 8192;
constexpr std::size_t kHeadSliceFrames = 8192;
constexpr std::size_t kRescueSliceFrames = 4096;
// A stream with less than this left to play is rescued: a ring holds 0.7 s, so the
// workers have fallen 0.4 s behind; the rescuers have the rest to catch up.
constexpr double kDangerSeconds = 0.3;
// Below the mixing thread (4) and the sound server's own threads (5): decoding may be
// late by a ring's worth, mixing never.
constexpr int kRescuePriority = 2;
// Real-time as they are, the rescuers run before every ordinary thread, and one of those is
// the sound server's main thread: it passes each refill from the mixing thread to the
// device (only the server's device threads are real-time). Hundreds of starts waiting for
// their heads make a rescue of several hundred milliseconds, which held that thread off
// long enough to empty every output. So there are fewer rescuers than processors, and a
// rescuer rests a moment after each few milliseconds of work.
constexpr auto kRescueBurst = std::chrono::milliseconds(4);
constexpr auto kRescueRest = std::chrono::milliseconds(1);
// A little above ordinary programs (a build, a browser), well below the sound server's
// main thread (nice -11), which feeds the devices.
constexpr int kWorkerNice = -5;
constexpr int kCounterNice = 5;
constexpr int kLoaderNice = 5;

std::int64_t ticksNow() {
    return Clock::now().time_since_epoch().count();
}
} // namespace

bool nameThread(const char* name) {
    return pthread_setname_np(pthread_self(), name) == 0;
}

bool askForRealTime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool setNice(int nice) {
    // Linux gives each thread a nice value of its own.
    return setpriority(PRIO_PROCESS, id_t(gettid()), nice) == 0;
}

DecoderPool::DecoderPool(std::function<StreamSnapshot()> streams,
                         std::function<void()> housekeeping)
    : m_streams(std::move(streams)), m_housekeeping(std::move(housekeeping)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::clamp<std::size_t>(cores, 2, 4);
    {
        std::lock_guard lock(m_workersMutex);
        for (std::size_t i = 0; i < workers; ++i) startWorker(Kind::Worker);
        // One processor is always left to ordinary threads (see kRescueBurst).
        const std::size_t besideOne = std::clamp<std::size_t>(cores - 1, 1, 4);
        for (std::size_t i = 0; i < besideOne; ++i) startWorker(Kind::Rescuer);
        for (std::size_t i = 0; i < besideOne; ++i) startWorker(Kind::Loader);
    }
    m_counter = std::thread([this] { countLoop(); });
    m_housekeeper = std::thread([this] { housekeepingLoop(); });
    m_watchdog = std::thread([this] { watchdogLoop(); });
}

DecoderPool::~DecoderPool() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_quit = true;
    }
    m_wakeUp.notify_all();
    for (auto& slot : m_slotWakeUp) slot.notify_all();
    m_watchdog.join(); // no worker is added after this
    m_counter.join();
    m_housekeeper.join();
    std::lock_guard lock(m_workersMutex);
    for (auto& worker : m_workers) worker.join();
}

void DecoderPool::startWorker(Kind kind) {
    const std::size_t index = m_workers.size();
    m_kinds[index] = kind;
    switch (kind) {
    case Kind::Worker:
        m_workers.emplace_back([this, index] { refillLoop(index); });
        break;
    case Kind::Rescuer:
        m_workers.emplace_back([this, index] { rescueLoop(index); });
        break;
    case Kind::Loader:
        m_workers.emplace_back([this, index] { loadLoop(index); });
        break;
    }
    m_workerCount.store(m_workers.size(), std::memory_order_release);
}

std::size_t DecoderPool::workerCount() const {
    return m_workerCount.load(std::memory_order_acquire);
}

void DecoderPool::wake() {
    // A stop of a thousand players wakes the pool once, not a thousand times.
    if (m_wakePending.exchange(true, std::memory_order_acq_rel)) return;
    {
        std::lock_guard lock(m_wakeMutex);
        ++m_wakeCount;
    }
    for (auto& slot : m_slotWakeUp) slot.notify_all();
}

void DecoderPool::join(std::size_t slot) {
    {
        std::lock_guard lock(m_wakeMutex);
        ++m_joinCount[slot];
    }
    m_slotWakeUp[slot].notify_all();
}

bool DecoderPool::sleepFor(std::size_t slot, std::chrono::milliseconds period,
                           std::uint64_t& seenWake, std::uint64_t* seenJoins) {
    std::unique_lock lock(m_wakeMutex);
    const std::uint64_t joins = seenJoins ? *seenJoins : m_joinCount[slot];
    m_slotWakeUp[slot].wait_for(lock, period, [&] {
        return m_quit || m_wakeCount != seenWake || m_joinCount[slot] != joins;
    });
    if (seenJoins) *seenJoins = m_joinCount[slot];
    // A join wakes this thread to share a round, and leaves a wake() for it pending.
    if (m_wakeCount != seenWake) {
        seenWake = m_wakeCount;
        m_wakePending.store(false, std::memory_order_release);
    }
    return !m_quit;
}

std::shared_ptr<DecoderPool::Round> DecoderPool::currentRound(Kind kind) {
    const bool loading = kind == Kind::Loader;
    const auto now = Clock::now();
    std::lock_guard lock(m_roundMutex);
    std::shared_ptr<Round>& current = loading ? m_loadRound : m_round;
    if (current && current->next.load(std::memory_order_relaxed) < current->items.size() &&
        !(loading && now - current->made > kLoadRoundAge))
        return current;
    auto round = std::make_shared<Round>();
    round->made = now;
    round->streams = m_streams();
    if (round->streams) {
        for (const auto& stream : *round->streams) {
            const RefillNeed need = stream->refillNeed();
            const bool urgent = need.kind == RefillNeed::Urgent;
            if (need.kind != RefillNeed::None && urgent != loading)
                round->items.push_back({stream.get(), need});
        }
    }
    // Workers: the one with the least audio left first. Loaders: heads first, each kind in
    // the order the streams were made.
    std::stable_sort(round->items.begin(), round->items.end(), [](const Item& a, const Item& b) {
        if (a.need.kind != b.need.kind) return a.need.kind < b.need.kind;
        return a.need.bufferedFrames < b.need.bufferedFrames;
    });
    current = round;
    if (round->items.size() > 1) join(kind); // enough for the other threads of its kind to join in
    return round;
}

bool DecoderPool::workOnce(std::size_t index) {
    const Kind kind = m_kinds[index];
    const std::shared_ptr<Round> round = currentRound(kind);
    bool worked = false;
    for (;;) {
        // A loader leaves a round that has grown old: newer streams' heads go first.
        if (kind == Kind::Loader && Clock::now() - round->made > kLoadRoundAge) return true;
        const std::size_t i = round->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= round->items.size()) break;
        const Item& item = round->items[i];
        const std::size_t frames = item.need.kind == RefillNeed::Urgent ? kUrgentSliceFrames
                                   : item.need.kind == RefillNeed::Head ? kHeadSliceFrames
                                                                        : kIdleSliceFrames;
        refillSlice(index, *item.stream, frames, worked);
    }
    return worked;
}

void DecoderPool::refillSlice(std::size_t index, Stream& stream, std::size_t frames, bool& worked) {
    if (!stream.tryClaim()) return; // another thread is on it, or stuck in its file
    m_busySince[index].store(ticksNow(), std::memory_order_relaxed);
    const bool headBefore = stream.headReady();
    worked |= stream.refill(frames);
    m_busySince[index].store(0, std::memory_order_relaxed);
    const bool headMade = !headBefore && stream.headReady();
    stream.releaseClaim();
    if (headMade && stream.countPending()) headsMade(); // its length is to be counted
}

bool DecoderPool::rescueOnce(std::size_t index, std::chrono::milliseconds& calm,
                             std::chrono::steady_clock::time_point& burstFrom) {
    // A stream that is not urgent has its ring nearly full, over 0.6 s; one that starts or
    // is told to loop wakes the pool.
    calm = kCalmPeriod;
    const StreamSnapshot streams = m_streams();
    if (!streams) return false;
    std::vector<Item>& items = m_rescueItems[index];
    items.clear();
    for (const auto& stream : *streams) {
        const RefillNeed need = stream->refillNeed();
        if (need.kind != RefillNeed::Urgent) continue;
        const double danger = kDangerSeconds * stream->deviceRate();
        if (double(need.bufferedFrames) >= danger) {
            // It plays down at one second a second: half of what it holds above the danger
            // line leaves room for a late wake-up.
            const double seconds = (double(need.bufferedFrames) - danger) / stream->deviceRate();
            calm = std::min(calm, std::chrono::milliseconds(std::int64_t(seconds * 500.0)));
            continue;
        }
        items.push_back({stream.get(), need});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.need.bufferedFrames < b.need.bufferedFrames;
    });
    bool worked = false;
    for (const Item& item : items) {
        refillSlice(index, *item.stream, kRescueSliceFrames, worked);
        if (Clock::now() - burstFrom < kRescueBurst) continue;
        std::this_thread::sleep_for(kRescueRest);
        burstFrom = Clock::now();
    }
    return worked;
}

void DecoderPool::refillLoop(std::size_t index) {
    const std::string name = "rondelia-dec" + std::to_string(index);
    nameThread(name.c_str());
    setNice(kWorkerNice); // refused without the right to it: the workers stay ordinary
    std::uint64_t seenWake = 0;
    // The first worker also looks on its own when a stream is due; the others join when woken.
    auto period = index == 0 ? kRefillPeriod : kCalmPeriod;
    while (sleepFor(std::size_t(Kind::Worker), period, seenWake)) {
        while (workOnce(index)) {
        }
        if (index == 0) period = untilRefillDue();
    }
}

std::chrono::milliseconds DecoderPool::untilRefillDue() const {
    auto due = kCalmPeriod;
    const StreamSnapshot streams = m_streams();
    if (!streams) return due;
    for (const auto& stream : *streams) {
        const std::int64_t frames = stream->framesUntilRefill();
        if (frames < 0) continue;
        due = std::min(due, std::chrono::milliseconds(frames * 1000 / stream->deviceRate()));
    }
    return std::max(due, std::chrono::milliseconds(kRefillPeriod));
}

void DecoderPool::rescueLoop(std::size_t index) {
    const std::string name = "rondelia-resc" + std::to_string(index);
    nameThread(name.c_str());
    static std::atomic<bool> told{false};
    const int refused = askForRealTime(kRescuePriority) ? 0 : errno;
    if (refused && !told.exchange(true))
        std::fprintf(stderr,
                     "rondelia: real-time scheduling refused for the decoder threads (%s); "
                     "on a busy machine a stream may run dry\n",
                     std::strerror(refused));
    std::uint64_t seenWake = 0;
    auto calm = kRefillPeriod;
    while (sleepFor(std::size_t(Kind::Rescuer), std::max(calm, kRefillPeriod), seenWake)) {
        auto burstFrom = Clock::now();
        while (rescueOnce(index, calm, burstFrom)) {
        }
    }
}

void DecoderPool::streamsAdded() {
    if (m_loadersResting.exchange(false)) join(Kind::Loader);
}

void DecoderPool::headsMade() { // [decoder]
    if (m_counterResting.exchange(false)) join(kCounterSlot);
}

void DecoderPool::startResting(std::atomic<bool>& resting) {
    // Whoever gives work first makes it visible, then takes `resting` back and joins the
    // thread if it was set. An exchange on both sides orders the two: either the giver saw
    // the flag, and its join wakes the rest (which counts joins since the thread's last
    // wake-up, so an early join is not missed), or the giver's exchange came first, and the
    // thread's look after this one sees the work.
    resting.exchange(true);
}

void DecoderPool::loadLoop(std::size_t index) {
    const std::string name = "rondelia-load" + std::to_string(index);
    nameThread(name.c_str());
    setNice(kLoaderNice);
    std::uint64_t seenWake = 0;
    std::uint64_t seenJoins = 0;
    auto period = kLoadPeriod;
    while (sleepFor(std::size_t(Kind::Loader), period, seenWake, &seenJoins)) {
        bool worked = false;
        while (workOnce(index)) worked = true;
        if (!worked) {
            startResting(m_loadersResting);
            while (workOnce(index)) worked = true;
        }
        if (worked) m_loadersResting.store(false);
        period = worked ? kLoadPeriod : kLoadRestPeriod;
    }
}

void DecoderPool::countLoop() {
    nameThread("rondelia-count");
    setNice(kCounterNice);
    std::uint64_t seenWake = 0;
    std::uint64_t seenJoins = 0;
    auto period = kCountPeriod;
    // One look over the streams; true when a length was counted.
    const auto countAll = [this](bool& quit) {
        bool counted = false;
        const StreamSnapshot streams = m_streams();
        if (!streams) return false;
        for (const auto& stream : *streams) {
            if (!stream->takeCountJob()) continue;
            stream->countLength();
            counted = true;
            wake(); // the stream's next refill takes the length
            std::lock_guard lock(m_wakeMutex);
            if ((quit = m_quit)) return counted;
        }
        return counted;
    };
    while (sleepFor(kCounterSlot, period, seenWake, &seenJoins)) {
        bool quit = false;
        bool counted = countAll(quit);
        if (!counted && !quit) {
            startResting(m_counterResting);
            counted = countAll(quit);
        }
        if (quit) return;
        if (counted) m_counterResting.store(false);
        period = counted ? kCountPeriod : kCountRestPeriod;
    }
}

void DecoderPool::housekeepingLoop() {
    nameThread("rondelia-house");
    std::unique_lock lock(m_wakeMutex);
    while (!m_wakeUp.wait_for(lock, kHousekeepingPeriod, [this] { return m_quit; })) {
        lock.unlock();
        m_housekeeping();
        lock.lock();
    }
}

void DecoderPool::watchdogLoop() {
    nameThread("rondelia-watch");
    const auto stuckTicks = std::chrono::duration_cast<Clock::duration>(kStuckAfter).count();
    std::unique_lock lock(m_wakeMutex);
    while (!m_wakeUp.wait_for(lock, kWatchdogPeriod, [this] { return m_quit; })) {
        const std::int64_t now = ticksNow();
        const std::size_t workers = workerCount();
        std::size_t stuck[kKinds] = {};
        std::size_t of[kKinds] = {};
        for (std::size_t i = 0; i < workers; ++i) {
            const auto kind = std::size_t(m_kinds[i]);
            ++of[kind];
            const std::int64_t since = m_busySince[i].load(std::memory_order_relaxed);
            if (since != 0 && now - since > stuckTicks) ++stuck[kind];
        }
        for (const Kind kind : {Kind::Worker, Kind::Rescuer, Kind::Loader}) {
            if (stuck[std::size_t(kind)] < of[std::size_t(kind)] || workerCount() >= kMaxWorkers)
                continue;
            std::lock_guard workersLock(m_workersMutex);
            startWorker(kind);
        }
    }
}

void DecoderPool::finishHeads() {
    const StreamSnapshot streams = m_streams();
    if (!streams) return;
    for (const auto& stream : *streams) {
        if (stream->headReady()) continue;
        while (!stream->tryClaim()) std::this_thread::yield();
        while (!stream->headReady() && stream->refill(kHeadSliceFrames)) {
        }
        stream->releaseClaim();
    }
}

void DecoderPool::finishPendingWork() {
    const StreamSnapshot streams = m_streams();
    const auto refillAll = [&streams] {
        for (const auto& stream : *streams) {
            while (!stream->tryClaim()) std::this_thread::yield();
            while (stream->refill(std::size_t(1) << 20)) {
            }
            stream->releaseClaim();
        }
    };
    if (streams) {
        refillAll(); // the heads, which say which lengths are still to count
        for (const auto& stream : *streams) {
            if (stream->takeCountJob()) stream->countLength();
            while (stream->countPending())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        refillAll();
    }
    m_housekeeping();
}

} // namespace rondelia::audio
