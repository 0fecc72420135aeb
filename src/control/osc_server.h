#pragma once
// The OSC endpoint: one UDP socket and one thread of its own that receives, checks the
// sender, decodes, and hands commands on; it also sends the replies and the pushes to
// subscribers, so that the socket is only ever used by that thread.

#include "control_command.h"
#include "control_settings.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rondelia::control {

struct OscCounters {
    std::uint64_t received = 0;  // datagrams
    std::uint64_t refused = 0;   // datagrams from a sender not allowed: never decoded
    std::uint64_t malformed = 0; // datagrams that are not OSC
    std::uint64_t rejected = 0;  // messages with an unknown address, bad arguments or range
    std::uint64_t accepted = 0;  // messages acted on
    std::uint64_t dropped() const { return refused + malformed + rejected; }
};

class OscServer {
public:
    using Post = std::function<void(const Command&)>; // called on the server's thread

    // A subscriber that has not renewed its subscription for `subscriptionLifetime` is
    // dropped.
    static constexpr std::chrono::seconds defaultLifetime{60};
    // Beyond this many subscribers a new one is refused (and counted as rejected): every
    // subscriber costs a datagram per change.
    static constexpr std::size_t mostSubscribers = 64;

    OscServer(Post post, int playerCount,
              std::chrono::steady_clock::duration subscriptionLifetime = defaultLifetime);
    ~OscServer();
    OscServer(const OscServer&) = delete;
    OscServer& operator=(const OscServer&) = delete;

    // Binds 127.0.0.1 (or every address when remote) on the port and starts listening.
    // Returns the system's reason when the port cannot be had; empty when listening.
    std::string start(const OscSettings& settings);        // [gui]
    void stop();                                           // [gui]
    bool listening() const { return m_thread.joinable(); } // [gui]

    // The players as they show now. Kept for /rondelia/state; what changed is pushed to
    // the subscribers.
    void publish(const std::vector<PlayerView>& views);                  // [gui]
    bool hasSubscribers() const { return m_subscriberCount.load() > 0; } // [any]

    OscCounters counters() const; // [any]

private:
    struct Subscriber {
        sockaddr_in address{};
        std::chrono::steady_clock::time_point renewed;
    };
    struct Change {
        int index = 0;
        bool state = false;
        bool time = false;
        PlayerView view;
    };

    void run();                                                                          // [osc]
    void receive();                                                                      // [osc]
    void handle(const std::uint8_t* bytes, std::size_t size, const sockaddr_in& sender); // [osc]
    bool allowed(const sockaddr_in& sender) const;                                       // [osc]
    void sendState(const sockaddr_in& to);                                               // [osc]
    void sendChanges();                                                                  // [osc]
    void subscribe(const sockaddr_in& to);                                               // [osc]
    void unsubscribe(const sockaddr_in& to);                                             // [osc]
    void expireSubscribers();                                                            // [osc]
    void send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to);            // [osc]
    void wake();                                                                         // [any]

    Post m_post;
    int m_playerCount;
    std::chrono::steady_clock::duration m_lifetime;

    int m_socket = -1;
    int m_wake = -1;                      // eventfd: publish and stop
    std::vector<std::uint32_t> m_allowed; // host order, 127.0.0.1 first
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    std::mutex m_viewsLock; // [gui] writes, [osc] reads
    std::vector<PlayerView> m_views;
    std::vector<Change> m_changes;

    std::vector<Subscriber> m_subscribers; // [osc]
    std::atomic<std::size_t> m_subscriberCount{0};

    std::atomic<std::uint64_t> m_received{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_malformed{0};
    std::atomic<std::uint64_t> m_rejected{0};
    std::atomic<std::uint64_t> m_accepted{0};
};

} // namespace rondelia::control
