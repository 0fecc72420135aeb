#include "device.h"

#include <algorithm>

namespace rondelia::audio {

namespace {
constexpr std::size_t kScratchFrames = 2048;
// A stream let go of on a device that no longer calls back is taken out after this.
constexpr auto kReleaseGrace = std::chrono::milliseconds(250);

int findPosition(const std::vector<ChannelPosition>& map, ChannelPosition position) {
    const auto it = std::find(map.begin(), map.end(), position);
    return it == map.end() ? -1 : int(it - map.begin());
}
} // namespace

Device::Device(DeviceInfo info, int sampleRate)
    : m_info(std::move(info)), m_sampleRate(sampleRate), m_current(std::make_unique<StreamList>()),
      m_scratch(kScratchFrames * 2) {
    m_live.store(m_current.get());
}

Device::~Device() {
    close();
}

ErrorCode Device::open(Backend& backend) {
    auto output = backend.open(m_info, m_sampleRate, *this);
    if (!output) return output.error();
    m_output = std::move(*output);
    // Streams are converted to the rate the device really plays at, or every cart would
    // play at the wrong speed and pitch. No stream exists yet, so none was made for another.
    if (const int rate = m_output->sampleRate(); rate > 0) m_sampleRate = rate;
    return ErrorOk;
}

void Device::close() {
    m_output.reset();
}

bool Device::pairChannels(int pair, int& left, int& right) const {
    const auto& map = m_info.channels;
    const int count = int(map.size());
    if (count == 1 && pair == 1) {
        left = right = 0;
        return true;
    }
    if (pair < 1 || pair > count / 2) return false;
    // By speaker place where the device names its channels that way (up to 7.1); by index
    // on devices with aux channels or more channels than that.
    if (count <= 8) {
        using P = ChannelPosition;
        const bool hasRear = findPosition(map, P::RearLeft) >= 0;
        std::pair<P, P> places[] = {{P::FrontLeft, P::FrontRight},
                                    hasRear ? std::pair{P::RearLeft, P::RearRight}
                                            : std::pair{P::SideLeft, P::SideRight},
                                    {P::FrontCenter, P::Lfe},
                                    {P::SideLeft, P::SideRight}};
        const auto [l, r] = places[pair - 1];
        left = findPosition(map, l);
        right = findPosition(map, r);
        if (left >= 0 && right >= 0) return true;
    }
    left = 2 * pair - 2;
    right = 2 * pair - 1;
    return true;
}

void Device::publish(std::unique_ptr<StreamList> list) {
    m_live.store(list.get(), std::memory_order_seq_cst);
    // A callback that started before the store may still be walking the old list: keep it
    // until the callback has been seen outside.
    const std::uint64_t seq = m_renderSeq.load(std::memory_order_seq_cst);
    m_retired.push_back({std::move(m_current), seq});
    m_current = std::move(list);
}

void Device::attach(std::shared_ptr<Stream> stream) {
    std::lock_guard lock(m_mutex);
    auto list = std::make_unique<StreamList>(*m_current);
    list->streams.push_back(std::move(stream));
    publish(std::move(list));
}

std::vector<std::shared_ptr<Stream>> Device::streams() const {
    std::lock_guard lock(m_mutex);
    return m_current->streams;
}

Device::Collected Device::collect(std::chrono::steady_clock::time_point now) {
    Collected collected;
    std::unique_lock lock(m_mutex);
    const auto gone = [now](const std::shared_ptr<Stream>& s) {
        return s->released() && (s->silent() || now - s->releasedAt() > kReleaseGrace);
    };
    if (std::any_of(m_current->streams.begin(), m_current->streams.end(), gone)) {
        auto list = std::make_unique<StreamList>();
        for (const auto& s : m_current->streams) {
            if (!gone(s))
                list->streams.push_back(s);
            else
                collected.dryCount += s->dryCount();
        }
        publish(std::move(list));
        collected.changed = true;
    }
    const std::uint64_t seq = m_renderSeq.load(std::memory_order_seq_cst);
    std::vector<Retired> freeable;
    std::erase_if(m_retired, [&](Retired& r) {
        if (r.renderSeq % 2 == 0 || r.renderSeq != seq) {
            freeable.push_back(std::move(r));
            return true;
        }
        return false;
    });
    lock.unlock();
    freeable.clear(); // the streams' files and buffers are released here, outside the lock
    return collected;
}

std::uint64_t Device::underflows() const {
    return m_output ? m_output->underflows() : 0;
}

std::uint64_t Device::targetLatencyUs() const {
    return m_output ? m_output->targetLatencyUs() : 0;
}

void Device::lost() noexcept {
    m_lost->store(true, std::memory_order_release);
}

void Device::startComing() {
    if (m_output) m_output->startComing();
}

void Device::mixChanged() {
    if (m_output) m_output->mixChanged();
}

std::uint64_t Device::rewrites() const {
    return m_output ? m_output->rewrites() : 0;
}

void Device::addPair(const Stream& stream, const float* scratch, float* out, std::size_t count,
                     int channels) noexcept {
    const int left = stream.leftChannel();
    const int right = stream.rightChannel();
    if (left >= channels || right >= channels) return;
    if (channels == 2 && left == 0 && right == 1) {
        // A stereo device's own pair: one contiguous run, which vectorises.
        for (std::size_t i = 0; i < count * 2; ++i) out[i] += scratch[i];
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i * std::size_t(channels) + std::size_t(left)] += scratch[2 * i];
        out[i * std::size_t(channels) + std::size_t(right)] += scratch[2 * i + 1];
    }
}

void Device::render(float* out, std::size_t frames, int channels) noexcept {
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
    std::fill(out, out + frames * std::size_t(channels), 0.0f);
    const StreamList* list = m_live.load(std::memory_order_seq_cst);
    float* scratch = m_scratch.data();
    for (std::size_t offset = 0; offset < frames; offset += kScratchFrames) {
        const std::size_t count = std::min(kScratchFrames, frames - offset);
        float* base = out + offset * std::size_t(channels);
        const auto& streams = list->streams;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Two streams ahead the state, one ahead the frames that state points at.
            if (i + 2 < streams.size()) streams[i + 2]->prefetchState();
            if (i + 1 < streams.size()) streams[i + 1]->prefetch();
            // A held start sounds nothing yet, so leaving the stream out adds nothing.
            if (m_holdStarts && streams[i]->startPendingFromSilence()) continue;
            streams[i]->mix(base, count, channels, scratch);
        }
    }
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
}

void Device::holdStarts(bool hold) noexcept {
    m_holdStarts = hold;
}

bool Device::changePending() noexcept {
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
    const StreamList* list = m_live.load(std::memory_order_seq_cst);
    const bool pending = std::any_of(list->streams.begin(), list->streams.end(),
                                     [](const auto& s) { return s->startPendingFromSilence(); });
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
    return pending;
}

// Only starts of silent streams are taken here: what they add is their own first frames
// over a mix that otherwise stays as written, and every other stream goes on where it
// stood. A restart or a stop would have to take back what the stream put in the queued
// frames, which is not kept; those wait for the next render(), where the fades that keep
// them click-free run as they always do.
bool Device::renderChange(float* queued, std::size_t frames, int channels) noexcept {
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
    const StreamList* list = m_live.load(std::memory_order_seq_cst);
    float* scratch = m_scratch.data();
    bool changed = false;
    for (const auto& stream : list->streams) {
        if (!stream->startPendingFromSilence()) continue;
        for (std::size_t offset = 0; offset < frames; offset += kScratchFrames) {
            const std::size_t count = std::min(kScratchFrames, frames - offset);
            if (!stream->render(scratch, count)) break; // ended
            addPair(*stream, scratch, queued + offset * std::size_t(channels), count, channels);
            changed = true;
        }
    }
    m_renderSeq.fetch_add(1, std::memory_order_seq_cst);
    return changed;
}

} // namespace rondelia::audio
