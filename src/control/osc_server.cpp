/*
 * Runs a UDP OSC endpoint on a thread of its own. start binds a nonblocking socket and creates an
 * eventfd; run then polls both, and each round takes datagrams, pushes queued changes and drops
 * stale subscribers. Each incoming datagram is first checked against the allow list, then decoded
 * and dispatched by osc_dispatch: commands go to the post callback, while state and subscription
 * requests are answered on the same socket. publish runs on another thread, shares m_views and
 * m_changes with the loop under m_viewsLock and wakes the loop through the eventfd.
 */
#include "osc_server.h"

#include "osc_dispatch.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace rondelia::control {

namespace {

// In host byte order: start converts it with htonl, and allowed compares it against ntohl of the
// sender.
constexpr std::uint32_t localHost = INADDR_LOOPBACK; // 127.0.0.1
// The expiry of subscribers is looked at at least this often.
constexpr int idlePollMs = 1000;
// Datagrams taken in one go before pending pushes get their turn.
constexpr int datagramsPerRound = 64;

// Only address and port are compared; the rest of sockaddr_in, such as its padding, plays no part.
bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

OscServer::OscServer(Post post, int playerCount,
                     std::chrono::steady_clock::duration subscriptionLifetime)
    : m_post(std::move(post)), m_playerCount(playerCount), m_lifetime(subscriptionLifetime) {}

OscServer::~OscServer() {
    stop();
}

// Returns an empty string on success, otherwise the system's error text. Calling stop first lets
// start run again on a running server. Loopback is always allowed, and entries that parseIpv4
// rejects are skipped silently.
std::string OscServer::start(const OscSettings& settings) {
    stop();
    m_allowed = {localHost};
    for (const QString& entry : settings.allow)
        if (const auto address = parseIpv4(entry)) m_allowed.push_back(*address);

    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(settings.port));
    // With remote off, only loopback clients can reach the socket at all; with it on, the allow
    // list still filters each sender.
    address.sin_addr.s_addr = htonl(settings.remote ? INADDR_ANY : localHost);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return reason;
    }
    // The eventfd lets other threads cut a poll short. It is created after bind, so on a bind
    // failure only the socket needs closing.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        const std::string reason = std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return reason;
    }
    // Reset before the thread starts, so the flag left by an earlier stop does not end the new
    // loop at once.
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return {};
}

// A second call does nothing more. The thread is joined before the descriptors are closed, so run
// never polls a closed descriptor.
void OscServer::stop() {
    if (m_thread.joinable()) {
        m_stopping = true;
        wake();
        m_thread.join();
    }
    if (m_socket >= 0) ::close(m_socket);
    if (m_wake >= 0) ::close(m_wake);
    m_socket = m_wake = -1;
    // Subscribers and pending changes do not survive a restart, but m_views keeps the last
    // published state.
    m_subscribers.clear();
    m_subscriberCount = 0;
    const std::lock_guard lock(m_viewsLock);
    m_changes.clear();
}

// Adds 1 to the eventfd counter, which makes it readable and returns run from poll.
void OscServer::wake() {
    const std::uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then the thread is awake anyway.
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void OscServer::publish(const std::vector<PlayerView>& views) {
    // Compares each view with the last one seen. m_views is always updated, so a later state
    // request is current, but changes are queued only while someone subscribes.
    bool changed = false;
    {
        const std::lock_guard lock(m_viewsLock);
        // A shorter list drops the views of removed players; added players start
        // default-constructed, so any other view counts as a change.
        m_views.resize(views.size());
        const bool anyone = hasSubscribers();
        for (std::size_t i = 0; i < views.size(); ++i) {
            Change change{int(i), views[i].state != m_views[i].state,
                          views[i].time != m_views[i].time, views[i]};
            if (!change.state && !change.time) continue;
            m_views[i] = views[i];
            if (anyone) {
                m_changes.push_back(std::move(change));
                changed = true;
            }
        }
    }
    // Wakes the loop only when a change was actually queued, and outside the lock.
    if (changed && listening()) wake();
}

OscCounters OscServer::counters() const {
    OscCounters counters;
    counters.received = m_received.load();
    counters.refused = m_refused.load();
    counters.malformed = m_malformed.load();
    counters.rejected = m_rejected.load();
    counters.accepted = m_accepted.load();
    return counters;
}

// Each pass waits at most idlePollMs, so expiry runs at least once a second even with no traffic.
// An interrupted poll just loops; any other poll error ends the thread.
void OscServer::run() {
    while (!m_stopping.load()) {
        std::array<pollfd, 2> watched{{{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), idlePollMs) < 0 && errno != EINTR) break;
        // Reading resets the eventfd counter, which would otherwise stay readable and make poll
        // return at once every time.
        if (watched[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
        }
        // Checked after poll, so the wake from stop ends the loop before any more work is done.
        if (m_stopping.load()) break;
        if (watched[0].revents & POLLIN) receive();
        // Pending changes go out every round, whatever woke the loop.
        sendChanges();
        expireSubscribers();
    }
}

void OscServer::receive() {
    // The largest UDP payload: a longer datagram cannot arrive.
    static thread_local std::array<std::uint8_t, 65536> buffer;
    // At most datagramsPerRound per call, so a flood cannot hold off sendChanges and expiry; the
    // rest wait in the socket for the next poll.
    for (int n = 0; n < datagramsPerRound; ++n) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t size = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &senderSize);
        // The socket is nonblocking, so an empty queue ends the batch here with EAGAIN.
        if (size < 0) return; // nothing more for now (or a transient error: poll again)
        ++m_received;
        // Every datagram counts as received; a sender off the allow list is counted as refused and
        // never decoded.
        if (senderSize != sizeof sender || sender.sin_family != AF_INET || !allowed(sender)) {
            ++m_refused;
            continue;
        }
        handle(buffer.data(), std::size_t(size), sender);
    }
}

bool OscServer::allowed(const sockaddr_in& sender) const {
    const std::uint32_t address = ntohl(sender.sin_addr.s_addr);
    return std::find(m_allowed.begin(), m_allowed.end(), address) != m_allowed.end();
}

void OscServer::handle(const std::uint8_t* bytes, std::size_t size, const sockaddr_in& sender) {
    std::vector<OscMessage> messages;
    // A framing error anywhere discards the whole datagram, and none of its messages act.
    if (!decodeOscPacket({bytes, size}, messages)) {
        ++m_malformed;
        return;
    }
    for (const OscMessage& message : messages) {
        const OscOutcome outcome = dispatchOsc(message, m_playerCount);
        // An error skips only this message; the other messages of the same bundle still act.
        if (outcome.error != OscError::None) {
            ++m_rejected;
            continue;
        }
        sockaddr_in replyTo = sender;
        // A reply port redirects the answer to that port on the sender's own address; the address
        // itself cannot be changed.
        if (outcome.replyPort != 0) replyTo.sin_port = htons(std::uint16_t(outcome.replyPort));
        switch (outcome.kind) {
        case OscRequestKind::None:
            break;
        case OscRequestKind::Command:
            m_post(outcome.command);
            break;
        case OscRequestKind::State:
            sendState(replyTo);
            break;
        case OscRequestKind::Subscribe:
            // A new endpoint is refused once mostSubscribers are registered, while an endpoint
            // already on the list may always renew.
            if (std::none_of(
                    m_subscribers.begin(), m_subscribers.end(),
                    [&](const Subscriber& s) { return sameEndpoint(s.address, replyTo); }) &&
                m_subscribers.size() >= mostSubscribers) {
                ++m_rejected;
                continue;
            }
            subscribe(replyTo);
            sendState(replyTo); // where things stand, before the first change
            break;
        case OscRequestKind::Unsubscribe:
            unsubscribe(replyTo);
            break;
        }
        // A well-formed message asking for nothing, such as a button release, counts as accepted
        // too.
        ++m_accepted;
    }
}

// Subscribing again from the same endpoint renews its time instead of adding a duplicate.
void OscServer::subscribe(const sockaddr_in& to) {
    const auto now = std::chrono::steady_clock::now();
    for (Subscriber& subscriber : m_subscribers) {
        if (sameEndpoint(subscriber.address, to)) {
            subscriber.renewed = now;
            return;
        }
    }
    m_subscribers.push_back({to, now});
    m_subscriberCount = m_subscribers.size();
}

void OscServer::unsubscribe(const sockaddr_in& to) {
    // Unsubscribing an unknown endpoint changes nothing.
    std::erase_if(m_subscribers, [&](const Subscriber& s) { return sameEndpoint(s.address, to); });
    m_subscriberCount = m_subscribers.size();
}

void OscServer::expireSubscribers() {
    const auto now = std::chrono::steady_clock::now();
    // Drops any subscriber not renewed within m_lifetime, so clients must subscribe again from
    // time to time to keep receiving.
    std::erase_if(m_subscribers,
                  [&](const Subscriber& s) { return now - s.renewed >= m_lifetime; });
    m_subscriberCount = m_subscribers.size();
}

// Copies the views under the lock and sends outside it, so publish never waits on the sending.
// Each player costs two datagrams, state then time.
void OscServer::sendState(const sockaddr_in& to) {
    std::vector<PlayerView> views;
    {
        const std::lock_guard lock(m_viewsLock);
        views = m_views;
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        send(encodeOscString(playerStateAddress(int(i)), stateName(views[i].state)), to);
        send(encodeOscString(playerTimeAddress(int(i)), views[i].time), to);
    }
}

void OscServer::sendChanges() {
    std::vector<Change> changes;
    {
        const std::lock_guard lock(m_viewsLock);
        // The swap takes every pending change and leaves the queue empty in one step under the
        // lock.
        changes.swap(m_changes);
    }
    // Changes queued just before the last subscriber left or expired are dropped here.
    if (m_subscribers.empty()) return;
    for (const Change& change : changes) {
        // Only the parts that changed go out: a time-only change sends one datagram per
        // subscriber.
        if (change.state) {
            const auto bytes =
                encodeOscString(playerStateAddress(change.index), stateName(change.view.state));
            for (const Subscriber& subscriber : m_subscribers) send(bytes, subscriber.address);
        }
        if (change.time) {
            const auto bytes = encodeOscString(playerTimeAddress(change.index), change.view.time);
            for (const Subscriber& subscriber : m_subscribers) send(bytes, subscriber.address);
        }
    }
}

void OscServer::send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
    // An empty buffer is what encodeOscString returns on failure, and it is not sent.
    if (bytes.empty()) return;
    // A client that has gone away or a full buffer loses this datagram, as UDP may anyway.
    [[maybe_unused]] const auto sent = ::sendto(m_socket, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace rondelia::control
