// What MIDI messages mean to the players: which bytes are a press, a release or nothing;
// which mappings act on them; what the pads' lights are told; and the port names that
// last across reconnections.
#include "midi_message.h"

#include <QTest>

using namespace rondelia::control;

// Lets std::optional<MidiEvent> serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::optional<MidiEvent>)

namespace {

// Builds the aggregate with its fields in the order player, kind, channel, number, action.
MidiMapping mapping(int player, MidiKind kind, int channel, int number, MidiAction action) {
    return {player, kind, channel, number, action};
}

// Renders commands as "kind:player" with the player counted from 1, plus "=volume" for a volume
// command, joined by blanks; an empty list gives an empty string to match the rows that expect
// nothing.
QString describe(const std::vector<Command>& commands) {
    QStringList parts;
    for (const Command& c : commands) {
        // Any kind not named before the last branch is labelled volume.
        const char* kind = c.kind == CommandKind::Start     ? "start"
                           : c.kind == CommandKind::Stop    ? "stop"
                           : c.kind == CommandKind::Toggle  ? "toggle"
                           : c.kind == CommandKind::StopAll ? "stopall"
                                                            : "volume";
        parts << QStringLiteral("%1:%2%3")
                     .arg(QLatin1String(kind))
                     .arg(c.player + 1)
                     .arg(c.kind == CommandKind::SetVolume ? QStringLiteral("=%1").arg(c.volume)
                                                           : QString());
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class MidiMessageTest : public QObject {
    Q_OBJECT

private slots:
    // The expected events spell out the bytes: the status byte's low nibble is the channel counted
    // from 1, so 0x9F is channel 16, and 0x24 is note 36.
    void decode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<MidiEvent>>("event");
        const auto event = [](MidiKind kind, int channel, int number, int value, bool press) {
            return std::optional<MidiEvent>(MidiEvent{kind, channel, number, value, press});
        };
        QTest::addRow("note-on") << QByteArray("\x90\x24\x64", 3)
                                 << event(MidiKind::Note, 1, 36, 100, true);
        QTest::addRow("note-on, channel 16")
            << QByteArray("\x9F\x00\x01", 3) << event(MidiKind::Note, 16, 0, 1, true);
        // A note-on with velocity 0 is reported as a release carrying value 0, the same as a
        // note-off.
        QTest::addRow("note-on at velocity 0 is a release")
            << QByteArray("\x90\x24\x00", 3) << event(MidiKind::Note, 1, 36, 0, false);
        // A note-off keeps its release velocity, 64 here, as the value.
        QTest::addRow("note-off is a release")
            << QByteArray("\x83\x24\x40", 3) << event(MidiKind::Note, 4, 36, 64, false);
        QTest::addRow("controller")
            << QByteArray("\xB1\x07\x7F", 3) << event(MidiKind::Controller, 2, 7, 127, true);
        // A controller at 0 counts as a release, and any other value as a press.
        QTest::addRow("controller at 0 is a release")
            << QByteArray("\xB1\x07\x00", 3) << event(MidiKind::Controller, 2, 7, 0, false);
        // Messages other than note and controller give no event, and so does a note or controller
        // message that is not exactly three bytes long or has a data byte of 0x80 or more.
        QTest::addRow("program change") << QByteArray("\xC0\x05", 2) << std::optional<MidiEvent>();
        QTest::addRow("pitch bend") << QByteArray("\xE0\x00\x40", 3) << std::optional<MidiEvent>();
        QTest::addRow("aftertouch") << QByteArray("\xA0\x24\x40", 3) << std::optional<MidiEvent>();
        QTest::addRow("clock") << QByteArray("\xF8", 1) << std::optional<MidiEvent>();
        QTest::addRow("truncated note") << QByteArray("\x90\x24", 2) << std::optional<MidiEvent>();
        QTest::addRow("too long") << QByteArray("\x90\x24\x40\x00", 4)
                                  << std::optional<MidiEvent>();
        QTest::addRow("data byte out of range")
            << QByteArray("\x90\x80\x40", 3) << std::optional<MidiEvent>();
        QTest::addRow("empty") << QByteArray() << std::optional<MidiEvent>();
    }
    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<MidiEvent>, event);
        // The bytes are read as unsigned so that status bytes at 0x80 and above are not taken as
        // negative chars.
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        QCOMPARE(decodeMidi(data, std::size_t(bytes.size())), event);
    }

    // Player 1: note 36 toggles, note 37 starts, note 38 stops (channel 1). Player 2: the
    // same note 36 starts it too (one pad, two players), controller 7 on channel 2 is its
    // fader. Player 5 does not exist (four players).
    void commands_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("commands");
        // One event can produce several commands, one for each matching mapping, listed in mapping
        // order.
        QTest::addRow("one pad, two players")
            << QByteArray("\x90\x24\x7F", 3) << QStringLiteral("toggle:1 start:2");
        QTest::addRow("its release does nothing") << QByteArray("\x80\x24\x00", 3) << QString();
        QTest::addRow("velocity 0 does nothing") << QByteArray("\x90\x24\x00", 3) << QString();
        QTest::addRow("start") << QByteArray("\x90\x25\x01", 3) << QStringLiteral("start:1");
        QTest::addRow("stop") << QByteArray("\x90\x26\x40", 3) << QStringLiteral("stop:1");
        QTest::addRow("stop's release does nothing") << QByteArray("\x80\x26\x40", 3) << QString();
        // Channel and kind must match as well as the number, so the same number on another channel
        // or as a controller triggers nothing.
        QTest::addRow("another channel") << QByteArray("\x91\x24\x7F", 3) << QString();
        QTest::addRow("a controller of the same number")
            << QByteArray("\xB0\x24\x7F", 3) << QString();
        // The controller value becomes a percentage: 127 gives 100, 64 gives 50, and 0 gives 0.
        QTest::addRow("fader top")
            << QByteArray("\xB1\x07\x7F", 3) << QStringLiteral("volume:2=100");
        QTest::addRow("fader middle")
            << QByteArray("\xB1\x07\x40", 3) << QStringLiteral("volume:2=50");
        // Although decoding marks a controller at 0 as a release, a volume mapping still acts on
        // it, so a fader can reach the bottom.
        QTest::addRow("fader bottom acts")
            << QByteArray("\xB1\x07\x00", 3) << QStringLiteral("volume:2=0");
        // Note 48 is mapped to player index 4, but with four players only indices 0 to 3 exist, so
        // nothing is produced.
        QTest::addRow("player beyond the grid") << QByteArray("\x90\x30\x7F", 3) << QString();
    }
    void commands() {
        QFETCH(QByteArray, bytes);
        const std::vector<MidiMapping> mappings = {
            mapping(0, MidiKind::Note, 1, 36, MidiAction::Toggle),
            mapping(0, MidiKind::Note, 1, 37, MidiAction::Start),
            mapping(0, MidiKind::Note, 1, 38, MidiAction::Stop),
            mapping(1, MidiKind::Note, 1, 36, MidiAction::Start),
            mapping(1, MidiKind::Controller, 2, 7, MidiAction::Volume),
            mapping(4, MidiKind::Note, 1, 48, MidiAction::Start),
        };
        const auto event = decodeMidi(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      std::size_t(bytes.size()));
        // Every row here must decode; rows that decode to nothing belong in decode_data.
        QVERIFY(event);
        // The 4 is the number of players, which limits which mappings may act.
        QTEST(describe(midiCommands(*event, mappings, 4)), "commands");
    }

    // The light value follows the player's state: full for playing, half for stalled, off for
    // stopped or empty.
    void lights_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("value");
        QTest::addRow("playing") << int(PlayerState::Playing) << 127;
        QTest::addRow("stalled") << int(PlayerState::Stalled) << 64;
        QTest::addRow("stopped") << int(PlayerState::Stopped) << 0;
        QTest::addRow("empty") << int(PlayerState::Empty) << 0;
    }
    void lights() {
        QFETCH(int, state);
        QFETCH(int, value);
        const auto s = PlayerState(state);
        QCOMPARE(feedbackValue(s), value);
        using Bytes = std::array<std::uint8_t, 3>;
        // A note mapping on channel 10 is lit with a note-on on that channel (0x99) and the same
        // number; a controller on channel 1 uses 0xB0; the value is the state's light value.
        QCOMPARE(feedbackMessage(mapping(0, MidiKind::Note, 10, 36, MidiAction::Toggle), s),
                 std::optional<Bytes>(Bytes{0x99, 36, std::uint8_t(value)}));
        QCOMPARE(feedbackMessage(mapping(0, MidiKind::Controller, 1, 20, MidiAction::Start), s),
                 std::optional<Bytes>(Bytes{0xB0, 20, std::uint8_t(value)}));
        // A volume mapping gets no feedback message.
        QCOMPARE(feedbackMessage(mapping(0, MidiKind::Controller, 1, 7, MidiAction::Volume), s),
                 std::optional<Bytes>());
    }

    // A trailing blank followed by a "client:port" number pair is removed, since those numbers can
    // change when a device is reconnected; names in any other shape are returned as they are.
    void stablePortNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stable");
        QTest::addRow("ALSA") << "nanoPAD2:nanoPAD2 MIDI 1 20:0"
                              << "nanoPAD2:nanoPAD2 MIDI 1";
        QTest::addRow("ALSA, big numbers") << "Pads:Pads 128:15"
                                           << "Pads:Pads";
        QTest::addRow("JACK") << "a2j:nanoPAD2 [20] (capture): nanoPAD2 MIDI 1"
                              << "a2j:nanoPAD2 [20] (capture): nanoPAD2 MIDI 1";
        // A single trailing number, a name that is only a number pair, and the empty name are all
        // left unchanged.
        QTest::addRow("JACK, digits at the end") << "pads:out 2"
                                                 << "pads:out 2";
        QTest::addRow("numbers only") << "20:0"
                                      << "20:0";
        QTest::addRow("one number") << "Pads:Pads 20"
                                    << "Pads:Pads 20";
        QTest::addRow("empty") << ""
                               << "";
    }
    void stablePortNames() {
        QFETCH(QString, name);
        QTEST(QString::fromStdString(stableMidiPortName(name.toStdString())), "stable");
    }
};

QTEST_GUILESS_MAIN(MidiMessageTest)
#include "midi_message_test.moc"
