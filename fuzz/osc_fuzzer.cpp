// Any bytes as a datagram that reached the OSC port from an allowed sender: decoding and
// dispatch must neither crash nor ask for anything out of range. The first byte chooses
// the number of players.
#include "osc_dispatch.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace rondelia::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int playerCount = data[0] % 8; // none at all included
    std::vector<OscMessage> messages;
    if (!decodeOscPacket(std::span(data + 1, size - 1), messages)) {
        if (!messages.empty()) std::abort(); // a broken datagram must not act in part
        return 0;
    }
    for (const OscMessage& message : messages) {
        const OscOutcome outcome = dispatchOsc(message, playerCount);
        if (outcome.error != OscError::None && outcome.kind != OscRequestKind::None) std::abort();
        if (outcome.kind == OscRequestKind::Command) {
            const Command& command = outcome.command;
            if (command.kind != CommandKind::StopAll &&
                (command.player < 0 || command.player >= playerCount))
                std::abort();
            if (command.volume < 0 || command.volume > 100) std::abort();
        }
        if (outcome.replyPort < 0 || outcome.replyPort > 65535) std::abort();
        // What we send back about a message's address must encode and decode again.
        const auto echo = encodeOscString("/rondelia/echo", message.address);
        std::vector<OscMessage> decoded;
        if (!echo.empty() &&
            (!decodeOscPacket(echo, decoded) || decoded.size() != 1 ||
             decoded[0].arguments.size() != 1 || decoded[0].arguments[0].text != message.address))
            std::abort();
    }
    return 0;
}
