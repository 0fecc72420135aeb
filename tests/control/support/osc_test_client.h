#pragma once
// OSC clients for the tests. OscTestClient is a liblo endpoint of its own (127.0.0.1, a
// port the system picks) that sends to the program and collects what comes back.
// RawUdpSender sends any bytes from an address of the test's choosing, for senders the
// program must refuse and for packets that are not OSC.

#include <lo/lo.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rondelia::testing {

struct OscReceived {
    std::string address;
    std::string types;
    std::string text; // the first argument, when it is a string
};

// A UDP port that nobody holds at this moment.
inline int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free UDP port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether anybody holds this UDP port on 127.0.0.1.
inline bool udpPortTaken(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return taken;
}

class OscTestClient {
public:
    explicit OscTestClient(int serverPort)
        : m_server(lo_server_new_with_proto(nullptr, LO_UDP, nullptr)),
          m_target(lo_address_new("127.0.0.1", std::to_string(serverPort).c_str())) {
        if (!m_server || !m_target) throw std::runtime_error("no liblo endpoint");
        lo_server_add_method(m_server, nullptr, nullptr, &OscTestClient::collect, this);
    }
    ~OscTestClient() {
        lo_address_free(m_target);
        lo_server_free(m_server);
    }
    OscTestClient(const OscTestClient&) = delete;
    OscTestClient& operator=(const OscTestClient&) = delete;

    int port() const { return lo_server_get_port(m_server); }

    // From this client's own port, so that replies come back to it.
    void send(const char* path) { sendMessage(path, lo_message_new()); }
    void sendInt(const char* path, int value) {
        lo_message message = lo_message_new();
        lo_message_add_int32(message, value);
        sendMessage(path, message);
    }
    void sendFloat(const char* path, float value) {
        lo_message message = lo_message_new();
        lo_message_add_float(message, value);
        sendMessage(path, message);
    }

    // Takes in what has arrived until `done` holds of everything received so far, or
    // `waitMs` have passed; the Qt event loop runs meanwhile, so a window can act.
    bool receiveUntil(const std::function<bool(const std::vector<OscReceived>&)>& done,
                      int waitMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done(received)) {
            if (clock.elapsed() > waitMs) return false;
            QCoreApplication::processEvents();
            lo_server_recv_noblock(m_server, 10);
        }
        return true;
    }
    // Takes in whatever arrives within `waitMs`.
    void drain(int waitMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < waitMs) {
            QCoreApplication::processEvents();
            lo_server_recv_noblock(m_server, 10);
        }
    }

    // The last text received at this address; empty when none.
    std::string last(const std::string& address) const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->address == address) return it->text;
        return {};
    }
    bool got(const std::string& address, const std::string& text) const {
        for (const OscReceived& message : received)
            if (message.address == address && message.text == text) return true;
        return false;
    }

    std::vector<OscReceived> received;

private:
    void sendMessage(const char* path, lo_message message) {
        lo_send_message_from(m_target, m_server, path, message);
        lo_message_free(message);
    }
    static int collect(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                       void* self) {
        OscReceived message{path, types, {}};
        if (argc > 0 && (types[0] == LO_STRING || types[0] == LO_SYMBOL))
            message.text = &argv[0]->s;
        static_cast<OscTestClient*>(self)->received.push_back(std::move(message));
        return 0;
    }

    lo_server m_server;
    lo_address m_target;
};

// Sends datagrams from a given local address (any 127.x.y.z is this machine).
class RawUdpSender {
public:
    explicit RawUdpSender(const char* fromAddress) : m_socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, fromAddress, &address.sin_addr);
        if (m_socket < 0 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("cannot bind to ") + fromAddress);
    }
    ~RawUdpSender() { ::close(m_socket); }
    RawUdpSender(const RawUdpSender&) = delete;
    RawUdpSender& operator=(const RawUdpSender&) = delete;

    void sendBytes(int port, const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    // A message without arguments, or with one int32.
    void send(int port, const char* path, const std::vector<int>& ints = {}) const {
        sendBytes(port, encode(path, ints));
    }

    static std::vector<std::uint8_t> encode(const char* path, const std::vector<int>& ints = {}) {
        lo_message message = lo_message_new();
        for (const int value : ints) lo_message_add_int32(message, value);
        std::size_t size = lo_message_length(message, path);
        std::vector<std::uint8_t> bytes(size);
        lo_message_serialise(message, path, bytes.data(), &size);
        lo_message_free(message);
        return bytes;
    }

private:
    int m_socket;
};

} // namespace rondelia::testing
