#include "osc_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rondelia::bench {

namespace {

// A UDP port on 127.0.0.1 that nobody holds at this moment; 0 when none is found.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port 0 lets the kernel choose a port, and getsockname reads it back.
    const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0) ::close(fd);
    return found ? ntohs(address.sin_port) : 0;
}

} // namespace

OscSender::OscSender() : m_port(freeUdpPort()) {
    // When no port was found the target stays null.
    if (m_port != 0) m_target.reset(lo_address_new("127.0.0.1", std::to_string(m_port).c_str()));
}

std::string OscSender::controlIni() const {
    return "[osc]\r\nenabled=1\r\nport=" + std::to_string(m_port) + "\r\n";
}

void OscSender::send(bool start) const {
    lo_send(m_target.get(), start ? "/rondelia/player/1/start" : "/rondelia/player/1/stop", "");
}

} // namespace rondelia::bench
