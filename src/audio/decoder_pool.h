#pragma once
// The threads that keep the streams' rings full, and what may wait for what among them.
//
// - Refill workers ([decoder], one per core, at least two, at normal scheduling, a little
//   above ordinary programs where the system allows): in rounds, every playing stream that
//   has room in its ring, the one with the least audio left first, one bounded slice each;
//   a started stream whose head is not there yet comes first of all. A worker claims a
//   stream for its slice; the others pass it by, so a stream whose file reads block holds
//   one worker, never another stream.
// - Loaders ([decoder], one core's fewer, at least one, below ordinary programs): for the
//   streams that do not play, the heads of new streams first, in the order they were made,
//   then the next starts of stopped streams, one bounded slice at a time. Below the GUI
//   thread, so that the window of a session being loaded comes up first, and below the
//   workers, so that loading never delays a playing stream's refill.
// - Rescuers ([decoder], as many, real-time below the mixing thread where the system
//   allows) refill only streams that are about to run dry: when a busy machine keeps the
//   workers from the processor. Real time for those alone, so that decoding never takes the
//   processor from the sound server, which needs it too, while no stream is short.
// - A watchdog adds a worker (or a rescuer) when all of them have been inside one slice for
//   too long (reads hanging on a dead network share), so the other streams go on.
// - A counter thread, below normal priority: exact lengths counted on a decoder of the
//   stream's own (never the one that feeds its ring).
// - A housekeeping thread frees streams the callbacks have let go of, and logs dropouts.
// Nothing here is ever waited for by a device callback; the GUI thread only wakes them.

#include "pi_mutex.h"
#include "stream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rondelia::audio {

using StreamSnapshot = std::shared_ptr<const std::vector<std::shared_ptr<Stream>>>;

class DecoderPool {
public:
    // `streams` gives the streams to look after now; `housekeeping` runs on a thread of its
    // own every few tens of milliseconds.
    DecoderPool(std::function<StreamSnapshot()> streams, std::function<void()> housekeeping);
    ~DecoderPool(); // [gui]
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    void wake(); // [any] something may need a refill or a count now
    // [gui] Streams were made: their heads are due. Wakes the loaders only where they rest
    // (see kLoadRestPeriod), so that a session of hundreds of players does not wake them
    // once for each.
    void streamsAdded();
    // [gui] Does now, on the calling thread, whatever work is pending, and returns when
    // every ring is as full as it can be and every count has finished. For tests and
    // benchmarks that need the workers' results without timing.
    void finishPendingWork();
    // [gui] The same for the heads alone: rings and counts may still be pending after.
    void finishHeads();

    std::size_t workerCount() const; // [any] workers, rescuers and loaders

private:
    struct Item {
        Stream* stream;
        RefillNeed need;
    };
    enum class Kind { Worker, Rescuer, Loader };
    static constexpr std::size_t kKinds = 3;
    struct Round {
        StreamSnapshot streams; // keeps the items' streams alive
        std::vector<Item> items;
        std::atomic<std::size_t> next{0};
        std::chrono::steady_clock::time_point made;
    };
    static constexpr std::size_t kMaxWorkers = 32;

    void startWorker(Kind kind); // with m_workersMutex held
    void refillLoop(std::size_t index);
    void rescueLoop(std::size_t index);
    void loadLoop(std::size_t index);
    // One round's share of a worker's or a loader's work; true when it did something.
    bool workOnce(std::size_t index);
    // True when it did something; `calm` is how long no stream can come near running dry.
    // Rests when the burst begun at `burstFrom` has run long.
    bool rescueOnce(std::size_t index, std::chrono::milliseconds& calm,
                    std::chrono::steady_clock::time_point& burstFrom);
    // How long until the first playing stream is worth refilling.
    std::chrono::milliseconds untilRefillDue() const;
    void refillSlice(std::size_t index, Stream& stream, std::size_t frames, bool& worked);
    std::shared_ptr<Round> currentRound(Kind kind); // a worker's round, or a loader's
    void countLoop();
    void housekeepingLoop();
    void watchdogLoop();
    // Sleeps until woken or `period` has passed; false on quit. `slot` says whose join() also
    // wakes it: each kind of worker has its own, the counter another. With `seenJoins`, a join
    // made since the count it holds wakes it at once (the count is brought up to date), even
    // one made before the call; without, only a join made during the sleep.
    bool sleepFor(std::size_t slot, std::chrono::milliseconds period, std::uint64_t& seenWake,
                  std::uint64_t* seenJoins = nullptr);
    // Wakes the sleeping threads of one kind (or the counter's slot), to share a round.
    void join(std::size_t slot);
    void join(Kind kind) { join(std::size_t(kind)); }
    // Marks a thread that found nothing to do as resting, after which it must look once
    // more before it sleeps: work given meanwhile did not wake it (see the definition).
    static void startResting(std::atomic<bool>& resting);
    // [decoder] A head was made whose stream's length is to be counted.
    void headsMade();

    std::function<StreamSnapshot()> m_streams;
    std::function<void()> m_housekeeping;

    static constexpr std::size_t kCounterSlot = kKinds;
    PiMutex m_wakeMutex;
    std::condition_variable_any m_wakeUp; // quit, for the housekeeper and the watchdog
    // Per kind and the counter: wake() wakes all of them, join() one kind only, so that a
    // round shared out among the workers does not wake every other thread as well.
    std::array<std::condition_variable_any, kKinds + 1> m_slotWakeUp;
    std::array<std::uint64_t, kKinds + 1> m_joinCount{};
    std::uint64_t m_wakeCount = 0;
    bool m_quit = false;
    std::atomic<bool> m_wakePending{false}; // a wake not yet taken: no need to signal again
    // The loaders, and the counter, rest when they found nothing to do: nobody wakes them
    // for new streams or new heads unless these are set.
    std::atomic<bool> m_loadersResting{false};
    std::atomic<bool> m_counterResting{false};

    std::mutex m_roundMutex;
    std::shared_ptr<Round> m_round;     // the workers'
    std::shared_ptr<Round> m_loadRound; // the loaders'

    // Per worker, rescuer and loader: when its current slice began (steady clock ticks), 0
    // between slices; and which it is.
    std::array<std::atomic<std::int64_t>, kMaxWorkers> m_busySince{};
    std::array<Kind, kMaxWorkers> m_kinds{};
    std::array<std::vector<Item>, kMaxWorkers> m_rescueItems; // each rescuer's own
    std::atomic<std::size_t> m_workerCount{0};
    mutable std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
    std::thread m_counter;
    std::thread m_housekeeper;
    std::thread m_watchdog;
};

// Names the calling thread and asks for the given scheduling; false when refused.
bool nameThread(const char* name);
bool askForRealTime(int priority);
bool setNice(int nice);

} // namespace rondelia::audio
