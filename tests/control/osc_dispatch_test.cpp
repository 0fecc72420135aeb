// What each OSC message asks for, and which datagrams are OSC at all.
#include "osc_dispatch.h"
#include "osc_test_client.h"

#include <lo/lo_lowlevel.h>

#include <QTest>

#include <cmath>
#include <limits>

using namespace rondelia::control;
using rondelia::testing::RawUdpSender;

namespace {

// Builds an 'i' argument that is both numeric and marked as an integer, so the value is kept in
// the shared double field `number`. Cases use it for button presses, volumes and reply ports.
OscArgument integer(double value) {
    OscArgument argument;
    argument.type = 'i';
    argument.numeric = argument.isInteger = true;
    argument.number = value;
    return argument;
}

// Builds an 'f' argument that is numeric but not isInteger. That flag is what separates subscribe
// with real(9001), which gives BadArguments, from integer(9001), which gives port 9001.
OscArgument real(double value) {
    OscArgument argument;
    argument.type = 'f';
    argument.numeric = true;
    argument.number = value;
    return argument;
}

// Builds an 's' argument that is not numeric. Cases use it to show that a string is refused where
// a number is wanted, even when it reads as a number, as with "50".
OscArgument text(const char* value) {
    OscArgument argument;
    argument.type = 's';
    argument.text = value;
    return argument;
}

// The expected outcome for a command. `player` is zero-based, so the address segment "3" expects
// 2. `volume` is only set for SetVolume and is 0 for every other kind.
OscOutcome command(CommandKind kind, int player = 0, int volume = 0) {
    OscOutcome outcome;
    outcome.kind = OscRequestKind::Command;
    outcome.command = {kind, player, volume};
    return outcome;
}

// The expected outcome for State, Subscribe or Unsubscribe. replyPort stays 0 when the message
// names no port, as the rows without arguments expect.
OscOutcome request(OscRequestKind kind, int replyPort = 0) {
    OscOutcome outcome;
    outcome.kind = kind;
    outcome.replyPort = replyPort;
    return outcome;
}

// Leaves kind and command at their defaults. A plain OscOutcome{} with no error is the outcome for
// a message that asks for nothing, such as a button release.
OscOutcome error(OscError error) {
    OscOutcome outcome;
    outcome.error = error;
    return outcome;
}

// One table row. The address and arguments are dispatched, and the whole OscOutcome must compare
// equal to `expected`.
struct Case {
    const char* address;
    std::vector<OscArgument> arguments;
    OscOutcome expected;
};

// Assembles an OSC bundle by hand: "#bundle" with its NUL (8 bytes), then an 8-byte time tag
// ending in 1, then each element behind a 4-byte big-endian size. The header is 16 bytes, so the
// first element's size occupies bytes 16 to 19. For example, a 32-byte element adds 0,0,0,32.
std::vector<std::uint8_t> bundleOf(const std::vector<std::vector<std::uint8_t>>& elements) {
    std::vector<std::uint8_t> bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (const auto& element : elements) {
        const auto size = std::uint32_t(element.size());
        // Shifts of 24, 16, 8 and 0 write the size most significant byte first, as OSC requires.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(size >> shift));
        bytes.insert(bytes.end(), element.begin(), element.end());
    }
    return bytes;
}

} // namespace

class OscDispatchTest : public QObject {
    Q_OBJECT

private slots:
    void dispatch() {
        // NaN shows that non-finite numbers are refused: as a button value (BadArguments) and as a
        // volume (OutOfRange).
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Dispatched with 3 players, so the one-based player numbers 1 to 3 are valid. Other
        // numbers, including one too large for an int, give NoSuchPlayer. Anything but plain
        // digits in the player segment ("+1", "1x", empty, "*") gives UnknownAddress. A volume of
        // 49.6 rounds to 50, and only 0 to 100 passes. A subscribe port must be an integer from 1
        // to 65535.
        const std::vector<Case> cases = {
            {"/rondelia/player/1/start", {}, command(CommandKind::Start, 0)},
            {"/rondelia/player/3/stop", {}, command(CommandKind::Stop, 2)},
            {"/rondelia/player/2/toggle", {}, command(CommandKind::Toggle, 1)},
            // A push button: 1 when pressed acts, 0 when let go asks for nothing.
            {"/rondelia/player/2/start", {integer(1)}, command(CommandKind::Start, 1)},
            {"/rondelia/player/2/start", {real(1)}, command(CommandKind::Start, 1)},
            {"/rondelia/player/2/start", {real(0)}, OscOutcome{}},
            {"/rondelia/player/2/toggle", {integer(0)}, OscOutcome{}},
            {"/rondelia/player/2/start", {real(nan)}, error(OscError::BadArguments)},
            {"/rondelia/player/2/start", {text("go")}, error(OscError::BadArguments)},
            {"/rondelia/player/2/stop", {integer(1), integer(1)}, error(OscError::BadArguments)},
            {"/rondelia/player/4/start", {}, error(OscError::NoSuchPlayer)},
            {"/rondelia/player/0/start", {}, error(OscError::NoSuchPlayer)},
            {"/rondelia/player/-1/start", {}, error(OscError::NoSuchPlayer)},
            {"/rondelia/player/99999999999999/start", {}, error(OscError::NoSuchPlayer)},
            {"/rondelia/player/x/start", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/+1/start", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/1x/start", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player//start", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/*/start", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/1/play", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/1/start/", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/1", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/", {}, error(OscError::UnknownAddress)},
            {"/rondelia/player/1/volume", {integer(0)}, command(CommandKind::SetVolume, 0, 0)},
            {"/rondelia/player/1/volume", {integer(100)}, command(CommandKind::SetVolume, 0, 100)},
            {"/rondelia/player/3/volume", {real(49.6)}, command(CommandKind::SetVolume, 2, 50)},
            {"/rondelia/player/1/volume", {integer(101)}, error(OscError::OutOfRange)},
            {"/rondelia/player/1/volume", {integer(-1)}, error(OscError::OutOfRange)},
            {"/rondelia/player/1/volume", {real(nan)}, error(OscError::OutOfRange)},
            {"/rondelia/player/1/volume", {}, error(OscError::BadArguments)},
            {"/rondelia/player/1/volume", {text("50")}, error(OscError::BadArguments)},
            {"/rondelia/player/9/volume", {integer(50)}, error(OscError::NoSuchPlayer)},
            {"/rondelia/stopall", {}, command(CommandKind::StopAll)},
            {"/rondelia/stopall", {real(0)}, OscOutcome{}},
            {"/rondelia/state", {}, request(OscRequestKind::State)},
            {"/rondelia/state", {integer(9001)}, request(OscRequestKind::State, 9001)},
            {"/rondelia/subscribe", {}, request(OscRequestKind::Subscribe)},
            {"/rondelia/subscribe", {integer(65535)}, request(OscRequestKind::Subscribe, 65535)},
            {"/rondelia/subscribe", {integer(0)}, error(OscError::OutOfRange)},
            {"/rondelia/subscribe", {integer(65536)}, error(OscError::OutOfRange)},
            {"/rondelia/subscribe", {real(9001)}, error(OscError::BadArguments)},
            {"/rondelia/unsubscribe", {}, request(OscRequestKind::Unsubscribe)},
            {"/rondelia/unsubscribe", {integer(9001)}, request(OscRequestKind::Unsubscribe, 9001)},
            {"/rondelia", {}, error(OscError::UnknownAddress)},
            {"/rondelia/", {}, error(OscError::UnknownAddress)},
            {"/RONDELIA/stopall", {}, error(OscError::UnknownAddress)},
            {"/other/player/1/start", {}, error(OscError::UnknownAddress)},
            {"", {}, error(OscError::UnknownAddress)},
        };
        // Each row is checked on its own, so the failure message names the row that broke.
        for (const Case& row : cases) {
            QString arguments;
            for (const OscArgument& argument : row.arguments)
                arguments += QStringLiteral(" %1:%2").arg(argument.type).arg(argument.number);
            // The argument summary built above shows each argument's type and number. A text
            // argument prints only its number, not its string.
            const OscMessage message{row.address, row.arguments};
            // 3 is the player count that bounds the player segment.
            const OscOutcome outcome = dispatchOsc(message, 3);
            // Prints every field of the actual outcome, so a failing row shows what it got and not
            // only that it differs.
            QVERIFY2(outcome == row.expected,
                     qPrintable(QStringLiteral("%1%2: error %3 kind %4 player %5 volume %6 port %7")
                                    .arg(row.address, arguments)
                                    .arg(int(outcome.error))
                                    .arg(int(outcome.kind))
                                    .arg(outcome.command.player)
                                    .arg(outcome.command.volume)
                                    .arg(outcome.replyPort)));
        }
    }

    // Every argument type a client may send arrives as what it says.
    void decodesArgumentTypes() {
        // liblo encodes one argument of each kind a client may send: int32, int64, float, double,
        // string, true and false. The decoder is then checked against a real encoder, not against
        // hand-made bytes.
        lo_message message = lo_message_new();
        lo_message_add_int32(message, -7);
        lo_message_add_int64(message, 1LL << 40);
        lo_message_add_float(message, 0.5f);
        lo_message_add_double(message, 2.25);
        lo_message_add_string(message, "Пульт");
        lo_message_add_true(message);
        lo_message_add_false(message);
        const char* path = "/rondelia/test";
        // lo_message_length gives the serialised size for this path, so the buffer is sized before
        // lo_message_serialise writes into it.
        std::size_t size = lo_message_length(message, path);
        std::vector<std::uint8_t> bytes(size);
        lo_message_serialise(message, path, bytes.data(), &size);
        // `bytes` holds its own copy, so the liblo message can be freed before decoding.
        lo_message_free(message);

        std::vector<OscMessage> messages;
        QVERIFY(decodeOscPacket(bytes, messages));
        QCOMPARE(messages.size(), std::size_t(1));
        QCOMPARE(messages[0].address, std::string(path));
        const auto& arguments = messages[0].arguments;
        QCOMPARE(arguments.size(), std::size_t(7));
        // 2^40 does not fit in int32 but is exact as a double, so it checks that int64 values
        // arrive whole through the double field.
        const std::vector<std::pair<char, double>> numbers = {
            {'i', -7}, {'h', double(1LL << 40)}, {'f', 0.5}, {'d', 2.25}};
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            QCOMPARE(arguments[k].type, numbers[k].first);
            QVERIFY(arguments[k].numeric);
            QCOMPARE(arguments[k].number, numbers[k].second);
        }
        // A non-ASCII UTF-8 string must come through byte for byte and must not count as numeric.
        QCOMPARE(arguments[4].text, std::string("Пульт"));
        QVERIFY(!arguments[4].numeric);
        // True and false carry no data bytes but decode as the numbers 1 and 0. False is flagged
        // isInteger, so it can act as a button value.
        QCOMPARE(arguments[5].number, 1.0);
        QCOMPARE(arguments[6].number, 0.0);
        QVERIFY(arguments[6].isInteger);
    }

    void decodesBundles() {
        // Real messages encoded by liblo become the bundle elements.
        const auto start = RawUdpSender::encode("/rondelia/player/1/start");
        const auto stop = RawUdpSender::encode("/rondelia/player/2/stop", {1});
        std::vector<OscMessage> messages;
        // The outer bundle holds `start` and then an inner bundle of `stop` and `start`. Decoding
        // flattens them in order, depth first, into three messages.
        QVERIFY(decodeOscPacket(bundleOf({start, bundleOf({stop, start})}), messages));
        QCOMPARE(messages.size(), std::size_t(3));
        QCOMPARE(messages[0].address, std::string("/rondelia/player/1/start"));
        QCOMPARE(messages[1].address, std::string("/rondelia/player/2/stop"));
        QCOMPARE(messages[1].arguments.size(), std::size_t(1));
        QCOMPARE(messages[2].address, std::string("/rondelia/player/1/start"));
        // `messages` still holds three entries here. An empty bundle decoding to an empty list
        // shows that decoding replaces the output instead of appending to it.
        QVERIFY(decodeOscPacket(bundleOf({}), messages));
        QVERIFY(messages.empty());
    }

    // Not OSC, or OSC broken anywhere: nothing of the datagram may act.
    void refusesBrokenDatagrams() {
        // Each datagram below breaks one rule of the format. Together they cover the message
        // layer, the bundle layer and the limits.
        const auto start = RawUdpSender::encode("/rondelia/player/1/start");
        auto truncated = start;
        // Cuts off the last four bytes of a message that has no arguments.
        truncated.resize(truncated.size() - 4);
        // The first 8 bytes "/rondeli" contain no NUL, so the address never ends.
        auto unterminated = std::vector<std::uint8_t>(start.begin(), start.begin() + 8);
        auto missingArgument = RawUdpSender::encode("/rondelia/player/1/volume", {50});
        // The type tags still announce an int32, but its 4 bytes are gone.
        missingArgument.resize(missingArgument.size() - 4);
        // Index 19 is the low byte of the first element's size: 16 header bytes plus 4 size bytes.
        auto badSize = bundleOf({start});
        badSize[19] = std::uint8_t(badSize[19] + 4); // the element claims more than is there
        auto oddSize = bundleOf({start});
        // One byte less makes the size odd, so it is no longer a multiple of 4 and cannot match
        // OSC's padding.
        oddSize[19] = std::uint8_t(oddSize[19] - 1);
        // A valid message comes first. The whole datagram must fail, so the `start` before the
        // broken element must not be delivered either.
        auto brokenInside = bundleOf({start, truncated});
        std::vector<std::uint8_t> deep = start;
        // Wraps the message in nine bundles, one inside another, which is deeper than the decoder
        // accepts.
        for (int depth = 0; depth < 9; ++depth) deep = bundleOf({deep});
        // Only the 8-byte "#bundle" header is present; the time tag is missing.
        auto shortBundle = std::vector<std::uint8_t>{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
        // 1025 copies of a valid message, one more than the decoder accepts per datagram.
        auto tooMany = bundleOf(std::vector<std::vector<std::uint8_t>>(1025, start));

        const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> broken = {
            {"empty", {}},
            {"text", {'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
            {"no leading slash", {'a', 0, 0, 0, ',', 0, 0, 0}},
            {"truncated", truncated},
            {"unterminated address", unterminated},
            {"missing argument", missingArgument},
            {"element larger than the bundle", badSize},
            {"element size not a multiple of 4", oddSize},
            {"broken message inside a bundle", brokenInside},
            {"bundles nested too deep", deep},
            {"bundle without a time tag", shortBundle},
            {"more messages than a datagram should hold", tooMany},
        };
        for (const auto& [name, bytes] : broken) {
            // Pre-filled with a leftover message, to prove that a failed decode empties the
            // output. A caller must not act on part of a datagram.
            std::vector<OscMessage> messages{OscMessage{"/left/over", {}}};
            QVERIFY2(!decodeOscPacket(bytes, messages), name);
            QVERIFY2(messages.empty(), name);
        }
    }

    void encodesFeedback() {
        // playerTimeAddress takes a zero-based index, so 11 becomes player 12. Decoding the
        // encoded feedback back is the round-trip check.
        const auto bytes = encodeOscString(playerTimeAddress(11), "01:05");
        std::vector<OscMessage> messages;
        QVERIFY(decodeOscPacket(bytes, messages));
        QCOMPARE(messages[0].address, std::string("/rondelia/player/12/time"));
        QCOMPARE(messages[0].arguments[0].text, std::string("01:05"));
        // Index 0 is the first player, so the state address reads player/1.
        QCOMPARE(playerStateAddress(0), std::string("/rondelia/player/1/state"));
    }
};

// A test main without a GUI. The moc include supplies the Q_OBJECT code for this class.
QTEST_GUILESS_MAIN(OscDispatchTest)
#include "osc_dispatch_test.moc"
