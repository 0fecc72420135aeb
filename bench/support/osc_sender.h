#pragma once
// The program's OSC control as these benchmarks drive it: a UDP port on 127.0.0.1 for its
// control.ini, and the messages that start and stop player 1 (liblo).
//
// Threads: [bench], the benchmark's own thread.

#include <lo/lo.h>

#include <memory>
#include <string>

namespace rondelia::bench {

class OscSender {
public:
    // Picks a port that nobody holds at this moment; port() is 0 when none is found.
    OscSender();

    int port() const { return m_port; }
    // The [osc] section of control.ini that turns OSC on at port().
    std::string controlIni() const;
    // [bench] Sends /rondelia/player/1/start, or /stop.
    void send(bool start) const;

private:
    int m_port = 0;
    std::unique_ptr<void, decltype(&lo_address_free)> m_target{nullptr, lo_address_free};
};

} // namespace rondelia::bench
