// control.ini: defaults, fallbacks for every kind of bad value, the round trip, and that a
// write touches only the keys whose value changed.
#include "control_settings.h"
#include "fixtures.h"

#include <QFile>
#include <QTest>

using namespace rondelia::control;
using rondelia::testing::TempDir;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares as empty
// rather than stopping the test.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing, and a short write ends the whole run through qFatal, because a
// half-written fixture would make every later comparison meaningless.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class ControlSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // With no file at all, the settings must equal a default-constructed ControlSettings; the
    // checks after the comparison pin down what those defaults are, so changing a default in the
    // struct shows up here.
    void missingFileGivesEverythingOff() {
        TempDir dir;
        const ControlSettings settings =
            readControlSettings(QString::fromStdString(dir.file("control.ini")));
        QCOMPARE(settings, ControlSettings{});
        QVERIFY(!settings.osc.enabled);
        QVERIFY(!settings.osc.remote);
        QVERIFY(settings.osc.allow.isEmpty());
        QCOMPARE(settings.osc.port, defaultOscPort);
        QVERIFY(!settings.hotkeys.global);
        QVERIFY(settings.midi.mappings.empty());
        QVERIFY(!settings.midi.enabled);
        QCOMPARE(settings.midi.system, MidiSystem::Alsa);
    }

    // The control file's path keeps the directory of setup.ini and swaps only the file name,
    // whatever that directory is.
    void besideSetupIni() {
        QCOMPARE(controlIniPathBeside(QStringLiteral("/home/op/.config/rondelia/setup.ini")),
                 QStringLiteral("/home/op/.config/rondelia/control.ini"));
        QCOMPARE(controlIniPathBeside(QStringLiteral("/opt/carts/setup.ini")),
                 QStringLiteral("/opt/carts/control.ini"));
    }

    // Each value as a hand-edited file might hold it, and what it reads as.
    void badValuesFallBack_data() {
        // Each row is the body of an [osc] section; keys a row leaves out must read as their
        // defaults, which is why most rows repeat false, defaultOscPort, false and an empty list.
        QTest::addColumn<QByteArray>("osc");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("allow");
        // Lines end in CRLF as a hand-edited file may have them, and the allow list is split on
        // commas with the blanks around each address trimmed.
        QTest::addRow("all set") << QByteArray("enabled=1\r\nport=9000\r\nremote=1\r\n"
                                               "allow=192.168.1.20, 10.0.0.5\r\n")
                                 << true << 9000 << true << QStringList{"192.168.1.20", "10.0.0.5"};
        // A port written with a leading $ is read as hexadecimal: 0x2328 is 2·4096 + 3·256 + 2·16
        // + 8 = 9000.
        QTest::addRow("hex port") << QByteArray("port=$2328\r\n") << false << 9000 << false
                                  << QStringList{};
        // Zero, 65536, a negative number and text each fall back to defaultOscPort rather than
        // being clamped, so a port is accepted only from 1 to 65535.
        QTest::addRow("port 0") << QByteArray("port=0\r\n") << false << defaultOscPort << false
                                << QStringList{};
        QTest::addRow("port too high")
            << QByteArray("port=65536\r\n") << false << defaultOscPort << false << QStringList{};
        QTest::addRow("port negative")
            << QByteArray("port=-5\r\n") << false << defaultOscPort << false << QStringList{};
        QTest::addRow("port text")
            << QByteArray("port=osc\r\n") << false << defaultOscPort << false << QStringList{};
        // Only 1 turns a switch on: a typo never opens a port.
        QTest::addRow("switch 2") << QByteArray("enabled=2\r\nremote=2\r\n") << false
                                  << defaultOscPort << false << QStringList{};
        // Words such as yes or true are refused as well as 2, so a switch is on only for exactly
        // 1.
        QTest::addRow("switch yes") << QByteArray("enabled=yes\r\nremote=true\r\n") << false
                                    << defaultOscPort << false << QStringList{};
        // Each entry is judged on its own: the empty entry, the host name, the octet 256, the
        // three-part address, the one with trailing text and the IPv6 loopback are dropped, and
        // the two valid IPv4 addresses around them are kept in order.
        QTest::addRow("bad addresses left out")
            << QByteArray("allow=10.0.0.1,,host.example, 10.0.0.256 ,1.2.3,010.0.0.1x, "
                          "::1,10.0.0.2\r\n")
            << false << defaultOscPort << false << QStringList{"10.0.0.1", "10.0.0.2"};
    }
    // The section header is prepended here, so each row exercises only the key parsing inside
    // [osc].
    void badValuesFallBack() {
        QFETCH(QByteArray, osc);
        TempDir dir;
        const QString path = QString::fromStdString(dir.file("control.ini"));
        writeBytes(path, "[osc]\r\n" + osc);
        // Only the osc part is compared; the other sections are absent from the file and are
        // checked elsewhere.
        const OscSettings read = readControlSettings(path).osc;
        QTEST(read.enabled, "enabled");
        QTEST(read.port, "port");
        QTEST(read.remote, "remote");
        QTEST(read.allow, "allow");
    }

    // The read column holds what formatMidiMapping gives back, so a row with loose spelling shows
    // the normal form: lower case, no blanks.
    void midiMappings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("read"); // formatted back
        QTest::addRow("one") << "note:1:36:toggle" << QStringList{"note:1:36:toggle"};
        // Kind and action names are matched without regard to case and blanks around each field
        // are ignored; channels run from 1 to 16 and numbers from 0 to 127, as the rows just
        // outside those ranges show.
        QTest::addRow("several, loose") << " NOTE : 10 : 0 : Start ,cc:16:127:volume"
                                        << QStringList{"note:10:0:start", "cc:16:127:volume"};
        QTest::addRow("channel 0") << "note:0:36:start" << QStringList{};
        QTest::addRow("channel 17") << "note:17:36:start" << QStringList{};
        QTest::addRow("number 128") << "cc:1:128:stop" << QStringList{};
        // A volume action is accepted only on a controller, so a note mapped to volume is dropped.
        QTest::addRow("note has no volume") << "note:1:36:volume" << QStringList{};
        QTest::addRow("unknown kind") << "pitch:1:36:start" << QStringList{};
        QTest::addRow("unknown action") << "note:1:36:pause" << QStringList{};
        QTest::addRow("too few fields") << "note:1:36" << QStringList{};
        QTest::addRow("too many fields") << "note:1:36:start:1" << QStringList{};
        // One bad entry does not spoil the list: only the entry whose number is not a number is
        // left out.
        QTest::addRow("bad among good")
            << "note:1:x:start,note:2:40:stop" << QStringList{"note:2:40:stop"};
    }
    void midiMappings() {
        QFETCH(QString, text);
        QStringList read;
        // Every parsed mapping carries the player index passed in, here 4, whatever the text says.
        for (const MidiMapping& mapping : parseMidiMappings(4, text)) {
            QCOMPARE(mapping.player, 4);
            read << formatMidiMapping(mapping);
        }
        QTEST(read, "read");
    }

    void roundTrip() {
        TempDir dir;
        const QString path = QString::fromStdString(dir.file("control.ini"));
        ControlSettings settings;
        // The fields are, in order, enabled, port, remote and allow, and every field is moved away
        // from its default so that a field the writer forgets fails the comparison.
        settings.osc = {true, 9123, true, {"192.168.1.20", "10.0.0.5"}};
        settings.hotkeys.global = true;
        settings.midi.enabled = true;
        settings.midi.system = MidiSystem::Jack;
        // A non-ASCII port name checks that the file keeps text beyond ASCII through a write and a
        // read.
        settings.midi.port = QStringLiteral("Контроллер:0");
        // The player index 1023 checks that a high player number survives the round trip, and the
        // three mappings cover both kinds and several actions.
        settings.midi.mappings = {{0, MidiKind::Note, 1, 36, MidiAction::Toggle},
                                  {0, MidiKind::Controller, 1, 7, MidiAction::Volume},
                                  {1023, MidiKind::Controller, 16, 127, MidiAction::Stop}};
        writeControlSettings(path, settings);
        QCOMPARE(readControlSettings(path), settings);

        // Everything back off, mappings removed: reads as the defaults again.
        ControlSettings off;
        // The port is left changed while everything else is cleared, so the second write must
        // remove the mappings and turn the switches off without losing the port.
        off.osc.port = 9123;
        writeControlSettings(path, off);
        QCOMPARE(readControlSettings(path), off);
    }

    // MIDI's switches as a hand-edited file might hold them; written back unchanged, the
    // file stays byte for byte as it was, and a changed switch is replaced where it stands.
    void midiSwitches_data() {
        QTest::addColumn<QByteArray>("midi");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("system");
        QTest::addRow("absent") << QByteArray("port=\r\n") << false << int(MidiSystem::Alsa);
        QTest::addRow("on, JACK") << QByteArray("enabled=1\r\napi=jack\r\n") << true
                                  << int(MidiSystem::Jack);
        QTest::addRow("spelled loosely")
            << QByteArray("enabled = 1\r\napi= JACK \r\n") << true << int(MidiSystem::Jack);
        QTest::addRow("ALSA by name")
            << QByteArray("enabled=0\r\napi=alsa\r\n") << false << int(MidiSystem::Alsa);
        // Only 1 turns it on; an unknown system is the default one.
        QTest::addRow("typos") << QByteArray("enabled=yes\r\napi=oss\r\n") << false
                               << int(MidiSystem::Alsa);
    }
    void midiSwitches() {
        QFETCH(QByteArray, midi);
        TempDir dir;
        // The same file must survive a read and an unchanged write byte for byte before the
        // switches are flipped.
        const QString path = QString::fromStdString(dir.file("control.ini"));
        // The older switches are named in every file the program writes; here they are
        // already, so that only MIDI's are at stake.
        const QByteArray head = "; by hand\r\n[osc]\r\nenabled=0\r\nport=8010\r\nremote=0\r\n"
                                "[hotkeys]\r\nglobal=0\r\n[midi]\r\n";
        const QByteArray file = head + midi;
        writeBytes(path, file);
        ControlSettings settings = readControlSettings(path);
        QTEST(settings.midi.enabled, "enabled");
        QTEST(int(settings.midi.system), "system");
        // Writing back exactly what was read must leave the file untouched, CRLFs, the comment
        // line and the absent or loose keys included.
        writeControlSettings(path, settings);
        QCOMPARE(readBytes(path), file);

        // Both MIDI switches are flipped so that at least one value has changed and the writer
        // must touch the [midi] section.
        settings.midi.enabled = !settings.midi.enabled;
        settings.midi.system =
            settings.midi.system == MidiSystem::Jack ? MidiSystem::Alsa : MidiSystem::Jack;
        writeControlSettings(path, settings);
        const ControlSettings back = readControlSettings(path);
        QCOMPARE(back.midi, settings.midi);
        // The earlier sections and the comment must be unchanged after the MIDI change, so the
        // rewrite stays inside [midi].
        QVERIFY(readBytes(path).startsWith(head));
    }

    // A file written by hand keeps its comments, its order and its spelling wherever the
    // value did not change; what changed is replaced where it stands.
    void writesOnlyWhatChanged() {
        TempDir dir;
        const QString path = QString::fromStdString(dir.file("control.ini"));
        const QByteArray handWritten = "; remote control\r\n[osc]\r\nenabled = 1\r\nport=$2328\r\n"
                                       "allow= 10.0.0.1 ,10.0.0.2\r\nremote=1\r\n"
                                       "[hotkeys]\r\nglobal=0\r\n"
                                       "[midi]\r\nport=\r\nplayer2=note:1:36:toggle, bad\r\n";
        // The file mixes a comment, blanks around the equals sign, a hexadecimal port, a padded
        // allow list and a mapping list with an invalid entry; none of this may be normalized when
        // nothing changed.
        writeBytes(path, handWritten);
        ControlSettings settings = readControlSettings(path);
        writeControlSettings(path, settings);
        QCOMPARE(readBytes(path), handWritten);

        settings.osc.port = 9001;
        writeControlSettings(path, settings);
        QByteArray expected = handWritten;
        // Only the port line is replaced, and in place: the blanks in "enabled = 1", the order of
        // the keys and the invalid mapping entry all stay as written.
        expected.replace("port=$2328", "port=9001");
        QCOMPARE(readBytes(path), expected);
    }

    // A fresh file says what each switch is, so that an installer or an operator finds them.
    void freshFileNamesTheSwitches() {
        TempDir dir;
        const QString path = QString::fromStdString(dir.file("control.ini"));
        // With everything at its defaults, the writer still names the osc and hotkeys switches,
        // with a blank line between the sections and CRLF endings, but writes no [midi] section.
        writeControlSettings(path, ControlSettings{});
        QCOMPARE(readBytes(path), QByteArray("[osc]\r\nenabled=0\r\nport=8010\r\nremote=0\r\n"
                                             "\r\n[hotkeys]\r\nglobal=0\r\n"));
    }
};

QTEST_GUILESS_MAIN(ControlSettingsTest)
#include "control_settings_test.moc"
