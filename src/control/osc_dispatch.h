#pragma once
// OSC messages in and out, apart from any socket: what a datagram holds, and what a
// message asks for. Pure functions, so that any bytes at all can be fed to them (the
// fuzzer does) and the answer is a request or a reason to drop the message, never a crash.

#include "control_command.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rondelia::control {

struct OscArgument {
    char type = 0; // the OSC type tag
    bool numeric = false;
    double number = 0;      // i, h, f, d, T (1) and F (0)
    bool isInteger = false; // i, h, T and F
    std::string text;       // s and S
};

struct OscMessage {
    std::string address;
    std::vector<OscArgument> arguments;
};

// A datagram's messages: one, or a bundle's elements in order (nested bundles included;
// their time tags are not waited for: every message acts as it arrives). False when the
// bytes are not OSC at all, or break its framing anywhere; then none of it may act.
bool decodeOscPacket(std::span<const std::uint8_t> bytes, std::vector<OscMessage>& messages);

enum class OscRequestKind { None, Command, State, Subscribe, Unsubscribe };
enum class OscError { None, UnknownAddress, BadArguments, NoSuchPlayer, OutOfRange };

struct OscOutcome {
    OscError error = OscError::None;
    // None with no error: a well-formed message that asks for nothing, such as the 0 a
    // push button sends when it is let go.
    OscRequestKind kind = OscRequestKind::None;
    Command command;   // kind Command
    int replyPort = 0; // State, Subscribe, Unsubscribe: 0 means the sender's own port

    friend bool operator==(const OscOutcome&, const OscOutcome&) = default;
};

// What a message asks of a window with `playerCount` players (numbered from 1).
OscOutcome dispatchOsc(const OscMessage& message, int playerCount);

// One message with a single string argument, as sent to clients.
std::vector<std::uint8_t> encodeOscString(const std::string& address, const std::string& value);

// The feedback addresses of player `index` (shown as index + 1).
std::string playerStateAddress(int index);
std::string playerTimeAddress(int index);

} // namespace rondelia::control
