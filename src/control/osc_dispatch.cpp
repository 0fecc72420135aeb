/*
 * Turns a UDP datagram's bytes into OSC messages, and each message into a request, with no socket
 * involved. decodeOscPacket walks bundles recursively through decodeElement and hands each plain
 * message to liblo through decodeMessage. Every typed argument is flattened into the one
 * OscArgument form, and any framing error empties the whole result. dispatchOsc then matches the
 * address under the root, parses player numbers, checks the arguments and returns either a request
 * or an OscError. encodeOscString and the two address builders go the other way, building the
 * feedback messages sent to clients.
 */
#include "osc_dispatch.h"

#include <lo/lo_lowlevel.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace rondelia::control {

namespace {

// The bundle marker with its terminating zero, eight bytes in all. The explicit length keeps the
// embedded zero in the view, so the comparison in decodeElement checks all eight bytes.
constexpr std::string_view bundleTag{"#bundle\0", 8};
// Bundles nested deeper than this are refused, which also bounds the recursion of decodeElement.
constexpr int deepestBundle = 8;
// A datagram holds at most 64 KB; no honest client packs more than this into one.
constexpr std::size_t mostMessagesPerPacket = 1024;

// An outcome that carries only an error, with kind None and a default command.
OscOutcome failed(OscError error) {
    OscOutcome outcome;
    outcome.error = error;
    return outcome;
}

// Reads an OSC size field, stored most significant byte first whatever the host's byte order:
// bytes 00 00 00 10 give 16.
std::uint32_t bigEndian32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           std::uint32_t(at[3]);
}

// OSC aligns arguments to 4 bytes only: an 8-byte value may sit where it cannot be read
// in place.
template <typename T> T unaligned(const lo_arg* value) {
    T read;
    std::memcpy(&read, value, sizeof read);
    return read;
}

OscArgument argumentOf(char type, const lo_arg* value) {
    OscArgument argument;
    argument.type = type;
    switch (type) {
    case LO_INT32:
        argument.number = unaligned<std::int32_t>(value);
        argument.numeric = argument.isInteger = true;
        break;
    case LO_INT64:
        // Values beyond 2^53 are rounded to the nearest double here.
        argument.number = double(unaligned<std::int64_t>(value));
        argument.numeric = argument.isInteger = true;
        break;
    case LO_FLOAT:
        argument.number = unaligned<float>(value);
        argument.numeric = true;
        break;
    case LO_DOUBLE:
        argument.number = unaligned<double>(value);
        argument.numeric = true;
        break;
    case LO_TRUE:
    case LO_FALSE:
        argument.number = type == LO_TRUE ? 1 : 0;
        argument.numeric = argument.isInteger = true;
        break;
    case LO_STRING:
    case LO_SYMBOL:
        // Assigning to the std::string copies the text, so it outlives the liblo message that
        // decodeMessage frees on return.
        argument.text = reinterpret_cast<const char*>(value);
        break;
    default: // blobs, MIDI bytes, time tags and the rest: no command takes them
        break;
    }
    return argument;
}

// Decodes one element that is not a bundle. It requires a leading slash and some zero byte, so
// that the address can be taken straight from the raw bytes up to that zero.
bool decodeMessage(std::span<const std::uint8_t> bytes, std::vector<OscMessage>& messages) {
    // The address is the first string; liblo checks it and the rest of the framing.
    if (bytes.empty() || bytes[0] != '/') return false;
    const void* end = std::memchr(bytes.data(), 0, bytes.size());
    if (end == nullptr) return false;
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end()); // liblo wants writable bytes
    int result = 0;
    // The custom deleter frees the message on every return path, the failure branch below
    // included.
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(
        lo_message_deserialise(copy.data(), copy.size(), &result), lo_message_free);
    // A null message or a nonzero liblo result fails this element, and with it the whole packet.
    if (!message || result != 0) return false;
    OscMessage decoded;
    // The address runs to the first zero byte: "/rondelia/stopall" followed by padding gives 17
    // characters.
    decoded.address.assign(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<const std::uint8_t*>(end) - bytes.data());
    const char* types = lo_message_get_types(message.get());
    lo_arg** values = lo_message_get_argv(message.get());
    const int count = lo_message_get_argc(message.get());
    // The type string and the value array are indexed in step, one entry per argument.
    for (int k = 0; k < count; ++k) decoded.arguments.push_back(argumentOf(types[k], values[k]));
    messages.push_back(std::move(decoded));
    return true;
}

// Each recursive call sees only its own element's bytes, but messages accumulates across all
// levels, so the cap below counts the packet as a whole.
bool decodeElement(std::span<const std::uint8_t> bytes, std::vector<OscMessage>& messages,
                   int depth) {
    // Checked on entry to every element: once 1024 messages are decoded, the next element fails
    // the entire packet.
    if (messages.size() >= mostMessagesPerPacket) return false;
    const bool isBundle = bytes.size() >= bundleTag.size() &&
                          std::memcmp(bytes.data(), bundleTag.data(), bundleTag.size()) == 0;
    if (!isBundle) return decodeMessage(bytes, messages);
    // A bundle shorter than its own 16-byte header is malformed, and so is one nested past
    // deepestBundle.
    if (depth >= deepestBundle || bytes.size() < 16) return false;
    std::size_t at = 16; // the tag and the time tag
    while (at < bytes.size()) {
        // Fewer than four leftover bytes cannot hold a size field, so such trailing bytes are a
        // framing error.
        if (bytes.size() - at < 4) return false;
        const std::uint32_t size = bigEndian32(bytes.data() + at);
        at += 4;
        // Sizes must be positive multiples of four that fit in what remains. The subtraction form
        // cannot overflow the way at + size could: with 20 bytes left after the size field, a size
        // of 24 is refused.
        if (size == 0 || size % 4 != 0 || size > bytes.size() - at) return false;
        if (!decodeElement(bytes.subspan(at, size), messages, depth + 1)) return false;
        at += size;
    }
    // An empty bundle, only its 16-byte header, succeeds with no messages.
    return true;
}

// The one optional argument of a command: none, or a number whose 0 means "let go".
// Returns whether the command is to act.
std::optional<bool> pressed(const std::vector<OscArgument>& arguments) {
    // No argument at all means a plain press.
    if (arguments.empty()) return true;
    if (arguments.size() != 1 || !arguments[0].numeric || std::isnan(arguments[0].number))
        return std::nullopt;
    // Any nonzero number acts, negatives and 0.5 included; only exactly 0 is a release.
    return arguments[0].number != 0;
}

// A release returns a default outcome, no error and kind None, so it does nothing.
OscOutcome commandOutcome(const std::vector<OscArgument>& arguments, Command command) {
    const auto act = pressed(arguments);
    if (!act) return failed(OscError::BadArguments);
    if (!*act) return {};
    OscOutcome outcome;
    outcome.kind = OscRequestKind::Command;
    outcome.command = command;
    return outcome;
}

OscOutcome volumeOutcome(const std::vector<OscArgument>& arguments, int player) {
    // Exactly one numeric argument is needed; an int, float, double or boolean all qualify.
    if (arguments.size() != 1 || !arguments[0].numeric) return failed(OscError::BadArguments);
    const double value = arguments[0].number;
    if (!(value >= 0 && value <= 100)) return failed(OscError::OutOfRange); // NaN included
    OscOutcome outcome;
    outcome.kind = OscRequestKind::Command;
    // Rounded to the nearest whole percent, halves away from zero: 49.5 becomes 50.
    outcome.command = {CommandKind::SetVolume, player, int(std::lround(value))};
    return outcome;
}

// Takes either nothing (reply to the sender's own port) or one integer naming a reply port.
OscOutcome replyOutcome(const std::vector<OscArgument>& arguments, OscRequestKind kind) {
    OscOutcome outcome;
    outcome.kind = kind;
    if (arguments.empty()) return outcome;
    if (arguments.size() != 1 || !arguments[0].isInteger) return failed(OscError::BadArguments);
    const double port = arguments[0].number;
    // The negated range test also rejects any value a huge int64 turned into.
    if (!(port >= 1 && port <= 65535)) return failed(OscError::OutOfRange);
    outcome.replyPort = int(port);
    return outcome;
}

// "N/what" after "/rondelia/player/".
OscOutcome playerOutcome(std::string_view rest, const std::vector<OscArgument>& arguments,
                         int playerCount) {
    // "3/volume" splits into digits "3" and what "volume"; "3/volume/x" leaves what as "volume/x",
    // which is refused below.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return failed(OscError::UnknownAddress);
    const std::string_view digits = rest.substr(0, slash);
    const std::string_view what = rest.substr(slash + 1);
    if (what != "start" && what != "stop" && what != "toggle" && what != "volume")
        return failed(OscError::UnknownAddress);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Letters, a plus sign or trailing characters make the address unknown, while a parsed number
    // outside 1..playerCount is a missing player. With four players, "12a/start" is unknown, but
    // "0/start", "-1/start" and "99999999999/start" are NoSuchPlayer.
    if (digits.empty() || error == std::errc::invalid_argument ||
        end != digits.data() + digits.size())
        return failed(OscError::UnknownAddress);
    if (error == std::errc::result_out_of_range || number < 1 || number > playerCount)
        return failed(OscError::NoSuchPlayer);
    // Commands use zero-based indices, so player 1 in the address is index 0.
    const int player = number - 1;
    if (what == "volume") return volumeOutcome(arguments, player);
    const CommandKind kind = what == "start"  ? CommandKind::Start
                             : what == "stop" ? CommandKind::Stop
                                              : CommandKind::Toggle;
    return commandOutcome(arguments, {kind, player, 0});
}

} // namespace

// messages is emptied first and again on failure, so a partly decoded bundle never leaves some of
// its messages behind.
bool decodeOscPacket(std::span<const std::uint8_t> bytes, std::vector<OscMessage>& messages) {
    messages.clear();
    if (!decodeElement(bytes, messages, 0)) {
        messages.clear();
        return false;
    }
    return true;
}

// Everything after the root is matched exactly, so "/rondelia/stopall/" or a differently cased
// path is unknown.
OscOutcome dispatchOsc(const OscMessage& message, int playerCount) {
    constexpr std::string_view root = "/rondelia/";
    constexpr std::string_view player = "player/";
    const std::string_view address = message.address;
    if (!address.starts_with(root)) return failed(OscError::UnknownAddress);
    const std::string_view rest = address.substr(root.size());
    if (rest.starts_with(player))
        return playerOutcome(rest.substr(player.size()), message.arguments, playerCount);
    if (rest == "stopall") return commandOutcome(message.arguments, {CommandKind::StopAll, 0, 0});
    if (rest == "state") return replyOutcome(message.arguments, OscRequestKind::State);
    if (rest == "subscribe") return replyOutcome(message.arguments, OscRequestKind::Subscribe);
    if (rest == "unsubscribe") return replyOutcome(message.arguments, OscRequestKind::Unsubscribe);
    return failed(OscError::UnknownAddress);
}

// Sizes the buffer with lo_message_length, then serialises into it. An empty vector signals
// failure, and send skips such a vector.
std::vector<std::uint8_t> encodeOscString(const std::string& address, const std::string& value) {
    const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message(
        lo_message_new(), lo_message_free);
    std::vector<std::uint8_t> bytes;
    if (!message || lo_message_add_string(message.get(), value.c_str()) != 0) return bytes;
    std::size_t size = lo_message_length(message.get(), address.c_str());
    bytes.resize(size);
    // The written length comes back through size, and the vector is trimmed to it.
    if (lo_message_serialise(message.get(), address.c_str(), bytes.data(), &size) == nullptr)
        bytes.clear();
    else
        bytes.resize(size);
    return bytes;
}

// Players are numbered from 1 on the wire: index 0 gives "/rondelia/player/1/state".
std::string playerStateAddress(int index) {
    return "/rondelia/player/" + std::to_string(index + 1) + "/state";
}

std::string playerTimeAddress(int index) {
    return "/rondelia/player/" + std::to_string(index + 1) + "/time";
}

} // namespace rondelia::control
