// A damaged or hand-edited setup.ini: garbage, absurd numbers, an absurd player count,
// broken text, and players naming damaged audio files. The program starts, every player
// whose section is sound gets its settings, and closing writes back all it could read.

#include "form_fixture.h"
#include "ini_file.h"
#include "parentsoundform.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>

using rondelia::platform::TIniFile;
using rondelia::testing::FormFixture;
using rondelia::testing::stereoDevice;

namespace {

// Splits on LF, drops the empty piece a final newline leaves, and strips a trailing CR, so CRLF
// and LF files compare alike: "a\r\nb\r\n" gives ["a","b"]. A last line without a newline is kept.
QList<QByteArray> linesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    return lines;
}

// Every line of `before` is in `after`, in the same order, but those listed.
bool linesKept(const QByteArray& before, const QByteArray& after,
               const QList<QByteArray>& changed = {}) {
    // A greedy subsequence check: `next` only moves forward, so lines must keep their order, and a
    // repeated line needs a match of its own each time. With before [a,b,c], after [a,x,c] and
    // changed {b}, it holds. Without {b}, b scans to the end and fails.
    const QList<QByteArray> newLines = linesOf(after);
    qsizetype next = 0;
    for (const QByteArray& line : linesOf(before)) {
        // Skips every line whose content is listed, wherever it occurs in `before`.
        if (changed.contains(line)) continue;
        while (next < newLines.size() && newLines[next] != line) ++next;
        if (next == newLines.size()) {
            // Hex, because random or broken bytes would garble the log.
            qWarning("lost: %s", line.toHex().constData());
            return false;
        }
        ++next;
    }
    return true;
}

// A player's settings as the window shows them.
struct Settings {
    // Filled in this order by settingsOf. The defaulted == compares all nine fields, so one wrong
    // field fails a whole QCOMPARE.
    int hotkey;
    QString hotkeyCaption;
    bool looped;
    QString file;
    QString caption;
    int volume;
    int elapsed;
    int device;
    int crossfade;
    bool operator==(const Settings&) const = default;
};

// Found by QCOMPARE, for a readable failure.
char* toString(const Settings& s) {
    // The two-string arg() fills %4 and %5 in one call. Each other call fills the lowest
    // placeholder still left.
    return QTest::toString(QStringLiteral("hotkey %1 '%2' looped %3 file '%4' caption '%5' "
                                          "volume %6 elapsed %7 device %8 crossfade %9")
                               .arg(s.hotkey)
                               .arg(s.hotkeyCaption)
                               .arg(s.looped)
                               .arg(s.file, s.caption)
                               .arg(s.volume)
                               .arg(s.elapsed)
                               .arg(s.device)
                               .arg(s.crossfade));
}

// Reads what the widgets hold. Hotkey, elapsed, device and crossfade come from Tag values, not
// from shown text.
Settings settingsOf(const TFormOneSound& player) {
    return {player.PanelStatus->Tag,
            player.PanelStatus->Caption(),
            player.CheckBoxLoop->isChecked(),
            player.LabelFileName->Caption(),
            player.LabelName->Caption(),
            player.TrackBar1->value(),
            player.LabelTime->Tag,
            player.LabelDevice->Tag,
            player.LabelCrossFade->Tag};
}

// Every value is fixed except the index, which goes into the section name and the caption. That
// keeps sections distinct, so linesKept cannot match one section's lines against another's.
QByteArray soundSection(int index, const QString& file) {
    return QStringLiteral("[panel%1]\r\nhotkeycode=113\r\nhotkeycaption=F2\r\nwavlooped=1\r\n"
                          "wavfile=%2\r\ncaption=Good %1\r\nvolume=30\r\nelapsed=-1\r\n"
                          "deviceid=1\r\ncrossfade=2500\r\n")
        .arg(index)
        .arg(file)
        .toUtf8();
}

// Mirrors soundSection value for value (hotkeycode 113, wavlooped=1 as true, volume 30, elapsed
// -1, deviceid 1, crossfade 2500); changing one needs the same change in the other.
Settings soundSettings(int index, const QString& file) {
    return {113, QStringLiteral("F2"), true, file, QStringLiteral("Good %1").arg(index), 30, -1, 1,
            2500};
}

} // namespace

class CorruptSetupTest : public QObject {
    Q_OBJECT

private slots:
    // No [common] panel count can be read from random bytes, so one player is expected, and
    // closing must still keep every line.
    void garbageStartsOnePlayerAndKeepsEveryLine() {
        FormFixture fixture;
        QByteArray garbage(8192, Qt::Uninitialized);
        // A fixed seed gives the same bytes on every run, so a failure repeats.
        QRandomGenerator random(20261215);
        // bounded(256) yields 0 to 255, so NUL, CR and LF all occur and split the data into many
        // odd lines.
        for (char& c : garbage) c = char(random.bounded(256));
        fixture.writeFile("setup.ini", garbage);
        TForm1* form = fixture.start();
        QVERIFY(!fixture.stopped);
        QCOMPARE(form->PanelCount, 1);
        QVERIFY(form->Timer1->isActive());
        // Delivers what was queued once start returned, where a warning would appear (see
        // playerLimit). Only after this does an empty box list mean no message.
        QCoreApplication::sendPostedEvents();
        QVERIFY(fixture.boxes.calls().isEmpty());
        QVERIFY(fixture.reports.texts().isEmpty());
        form->close();
        const QByteArray after = fixture.readFile("setup.ini");
        QVERIFY(linesKept(garbage, after));
        // The count written back is the one player that ran.
        QCOMPARE(TIniFile(fixture.setupIni()).ReadInteger("common", "panels", -1), 1);
    }

    // One player's section holds a hostile value; the players around it are sound.
    void hostileValue_data() {
        // The key to spoil in panel1, the text stored for it, and the value the player shows and
        // later writes.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("shown"); // what the player shows for it
        // Volume is held to 0..100: int max gives 100, any negative gives 0, and $7F (127) is also
        // held to 100.
        QTest::addRow("volume int max") << QByteArray("volume") << QByteArray("2147483647") << 100;
        QTest::addRow("volume int min") << QByteArray("volume") << QByteArray("-2147483648") << 0;
        QTest::addRow("volume negative") << QByteArray("volume") << QByteArray("-5") << 0;
        QTest::addRow("volume hex") << QByteArray("volume") << QByteArray("0x40") << 64;
        QTest::addRow("volume dollar hex") << QByteArray("volume") << QByteArray("$7F") << 100;
        // Values that do not fit 32 bits, or carry trailing junk, read as 0.
        QTest::addRow("volume beyond 32 bits")
            << QByteArray("volume") << QByteArray("99999999999999999999") << 0;
        QTest::addRow("volume junk") << QByteArray("volume") << QByteArray("12abc") << 0;
        QTest::addRow("device beyond the list") << QByteArray("deviceid") << QByteArray("2") << 0;
        QTest::addRow("device int max") << QByteArray("deviceid") << QByteArray("2147483647") << 0;
        QTest::addRow("device negative") << QByteArray("deviceid") << QByteArray("-1") << 0;
        QTest::addRow("device hex") << QByteArray("deviceid") << QByteArray("0x1") << 1;
        // Crossfade, hotkey and elapsed are not clamped: their extremes come through as stored.
        QTest::addRow("crossfade negative") << QByteArray("crossfade") << QByteArray("-5") << -5;
        QTest::addRow("crossfade int max")
            << QByteArray("crossfade") << QByteArray("2147483647") << 2147483647;
        QTest::addRow("hotkey int min")
            << QByteArray("hotkeycode") << QByteArray("-2147483648") << int(0x80000000);
        QTest::addRow("elapsed huge")
            << QByteArray("elapsed") << QByteArray("0x7FFFFFFF") << 2147483647;
    }
    void hostileValue() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, stored);
        QFETCH(int, shown);
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Second")});
        const QString tone = fixture.writeTone("tone.wav");
        // The hostile value replaces the sound one in panel1 only.
        QByteArray hostile = soundSection(1, tone);
        // Replaces only the value part of "key=value", up to the next CR. For key volume and
        // stored -5, "volume=30" becomes "volume=-5".
        const qsizetype at = hostile.indexOf(key + '=');
        hostile.replace(at, hostile.indexOf('\r', at) - at, key + '=' + stored);
        const QByteArray file =
            "[common]\r\npanels=3\r\n" + soundSection(0, tone) + hostile + soundSection(2, tone);
        fixture.writeFile("setup.ini", file);

        TForm1* form = fixture.start();
        QVERIFY(!fixture.stopped);
        QCOMPARE(form->PanelCount, 3);
        QCOMPARE(settingsOf(*form->Players[0]), soundSettings(0, tone));
        QCOMPARE(settingsOf(*form->Players[2]), soundSettings(2, tone));
        Settings expected = soundSettings(1, tone);
        // Maps each key to its Settings member, so one expected record gets the shown value in the
        // field the key controls.
        const QHash<QByteArray, int Settings::*> fields = {{"volume", &Settings::volume},
                                                           {"deviceid", &Settings::device},
                                                           {"crossfade", &Settings::crossfade},
                                                           {"hotkeycode", &Settings::hotkey},
                                                           {"elapsed", &Settings::elapsed}};
        expected.*fields.value(key) = shown;
        QCOMPARE(settingsOf(*form->Players[1]), expected);
        // Every player gets a stream, including the one with the hostile value.
        for (int i = 0; i < 3; ++i) QVERIFY(form->Channels[std::size_t(i)].Handle != 0);

        form->close();
        // What was shown is written; every other line stays as it was.
        const TIniFile after(fixture.setupIni());
        // -12345 as default makes a missing key fail the comparison instead of passing by chance.
        QCOMPARE(after.ReadInteger("panel1", QString::fromLatin1(key), -12345), shown);
        // The hostile line may change, since the shown value is written in its place (volume=-5
        // comes back as 0). Every other line must stay.
        QVERIFY(linesKept(file, fixture.readFile("setup.ini"), {key + '=' + stored}));
    }

    // The count is kept within 1024 players; the operator hears why once the window is up,
    // and no section is lost.
    void playerLimit_data() {
        QTest::addColumn<QByteArray>("panels");
        QTest::addColumn<int>("players");
        QTest::addColumn<bool>("told");
        // Exactly 1024 starts silently; any higher count starts 1024 players and warns once.
        QTest::addRow("at the limit") << QByteArray("1024") << 1024 << false;
        QTest::addRow("one more") << QByteArray("1025") << 1024 << true;
        QTest::addRow("int max") << QByteArray("2147483647") << 1024 << true;
        QTest::addRow("hex int max") << QByteArray("0x7FFFFFFF") << 1024 << true;
    }
    void playerLimit() {
        QFETCH(QByteArray, panels);
        QFETCH(int, players);
        QFETCH(bool, told);
        FormFixture fixture;
        fixture.writeFile("setup.ini", "[common]\r\npanels=" + panels + "\r\n");
        TForm1* form = fixture.start();
        QVERIFY(!fixture.stopped);
        QCOMPARE(form->PanelCount, players);
        QCOMPARE(int(form->Players.size()), players);
        QCOMPARE(int(form->Channels.size()), players);
        QVERIFY(form->Timer1->isActive());
        // The warning is held back until posted events run, after start-up has returned.
        QVERIFY(fixture.boxes.calls().isEmpty()); // not during the start-up
        QCoreApplication::sendPostedEvents();
        QCOMPARE(fixture.boxes.calls().size(), told ? 1 : 0);
        if (!told) return;
        const auto& box = fixture.boxes.calls()[0];
        QCOMPARE(box.caption, QStringLiteral("Слишком много плейеров"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        // The text must hold both the requested count and the limit.
        QVERIFY(box.text.contains(
            QString::number(panels.startsWith("0x") ? 2147483647 : panels.toInt())));
        QVERIFY(box.text.contains(QStringLiteral("1024")));
    }

    // Sections 1024 and 99999 lie past the limit and get no player, yet closing must write them
    // back unchanged.
    void playersBeyondTheLimitStayInTheFile() {
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Second")});
        const QString tone = fixture.writeTone("tone.wav");
        const QByteArray setup = "[common]\r\npanels=100000\r\n" + soundSection(0, tone) +
                                 soundSection(1023, tone) + soundSection(1024, tone) +
                                 soundSection(99999, tone);
        fixture.writeFile("setup.ini", setup);
        TForm1* form = fixture.start();
        QCOMPARE(form->PanelCount, 1024);
        QCOMPARE(settingsOf(*form->Players[0]), soundSettings(0, tone));
        QCOMPARE(settingsOf(*form->Players[1023]), soundSettings(1023, tone));
        form->close();
        // The count written is the players there are; the sections beyond stay whole.
        QVERIFY(linesKept(setup, fixture.readFile("setup.ini"), {"panels=100000"}));
        QCOMPARE(TIniFile(fixture.setupIni()).ReadInteger("common", "panels", -1), 1024);
    }

    // NUL bytes and bytes that are not UTF-8 (the file then reads as Windows-1251), in a
    // value and in a section name.
    void brokenTextIsShownAndKept() {
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Second")});
        const QString tone = fixture.writeTone("tone.wav");
        static const char broken[] = "[common]\r\npanels=2\r\n[panel0]\r\ncaption=A\0B\xff\xc0\r\n"
                                     "volume=40\r\n[pa\0nel1]\r\ncaption=lost\r\n";
        const QByteArray setup = QByteArray(broken, sizeof broken - 1) + soundSection(1, tone);
        fixture.writeFile("setup.ini", setup);
        TForm1* form = fixture.start();
        QVERIFY(!fixture.stopped);
        // The NUL stays in the caption as QChar(0). The two high bytes come out as the
        // Windows-1251 letters the comparison gives.
        QCOMPARE(form->Players[0]->LabelName->Caption(),
                 QString(QStringLiteral("A")) + QChar(0) + QStringLiteral("BяА"));
        QCOMPARE(form->Players[0]->TrackBar1->value(), 40);
        QCOMPARE(settingsOf(*form->Players[1]), soundSettings(1, tone));
        form->close();
        // No line is excused: even the broken ones are written back as read.
        QVERIFY(linesKept(setup, fixture.readFile("setup.ini")));
    }

    // Files that are not audio, or not all there: the players keep their other settings,
    // have no stream, and the sound player next to them plays.
    void playersNamingDamagedAudioFiles() {
        FormFixture fixture({stereoDevice("Card"), stereoDevice("Second")});
        const QString tone = fixture.writeTone("tone.wav");
        const QByteArray wav = fixture.readFile("tone.wav");
        // Thirty bytes of a real WAV: a file that starts like audio but stops early.
        fixture.writeFile("truncated.wav", wav.left(30));
        fixture.writeFile("empty.wav", {});
        fixture.writeFile("text.mp3", "This is not a sound file.\n");
        // A directory named like an audio file.
        QVERIFY(QDir(fixture.path({})).mkdir(QStringLiteral("folder.wav")));
        const QStringList damaged = {fixture.path("truncated.wav"), fixture.path("empty.wav"),
                                     fixture.path("text.mp3")};
        QByteArray setup = "[common]\r\npanels=5\r\n";
        for (int i = 0; i < 3; ++i) setup += soundSection(i, damaged[i]);
        setup += soundSection(3, fixture.path("folder.wav")) + soundSection(4, tone);
        fixture.writeFile("setup.ini", setup);

        TForm1* form = fixture.start();
        QVERIFY(!fixture.stopped);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(settingsOf(*form->Players[std::size_t(i)]), soundSettings(i, damaged[i]));
            QCOMPARE(form->Channels[std::size_t(i)].Handle, HSTREAM(0));
        }
        // A folder is no file: the player is left without one, as for a missing file.
        Settings folder = soundSettings(3, QString());
        QCOMPARE(settingsOf(*form->Players[3]), folder);
        QCOMPARE(form->Channels[3].Handle, HSTREAM(0));
        QCOMPARE(settingsOf(*form->Players[4]), soundSettings(4, tone));
        // The sound player beside the damaged ones must still start from the beginning.
        QVERIFY(BASS_ChannelPlay(form->Channels[4].Handle, true));
        bool sound = false;
        // Any nonzero sample among the 4800 pulled from Outputs[1] counts as sound.
        for (const float sample : fixture.pull(form->Outputs[1].Device, 4800))
            sound |= sample != 0.0f;
        QVERIFY(sound);
        form->close();
        // The folder's wavfile line is excused, because the emptied file name replaces it on
        // close.
        const QString folderLine = QStringLiteral("wavfile=") + fixture.path("folder.wav");
        QVERIFY(linesKept(setup, fixture.readFile("setup.ini"), {folderLine.toUtf8()}));
    }

    void windowStaysReachable_data() {
        QTest::addColumn<QByteArray>("common");
        // A null rectangle means the stored geometry may be replaced; only reachability is checked
        // then.
        QTest::addColumn<QRect>("kept"); // the outer geometry, when it is to stay as stored
        QTest::addRow("sound") << QByteArray("Width=500\r\nHeight=400\r\nLeft=100\r\nTop=50\r\n")
                               << QRect(100, 50, 500, 400);
        QTest::addRow("partly off the screen")
            << QByteArray("Width=500\r\nHeight=400\r\nLeft=-300\r\nTop=600\r\n")
            << QRect(-300, 600, 500, 400);
        QTest::addRow("larger than the screen")
            << QByteArray("Width=1200\r\nHeight=1000\r\nLeft=10\r\nTop=10\r\n")
            << QRect(10, 10, 1200, 1000);
        // Extreme or zero sizes cannot stay as stored and must be replaced by something reachable.
        QTest::addRow("int max") << QByteArray("Width=2147483647\r\nHeight=2147483647\r\n"
                                               "Left=2147483647\r\nTop=2147483647\r\n")
                                 << QRect();
        QTest::addRow("int min") << QByteArray("Width=-2147483648\r\nHeight=-5\r\n"
                                               "Left=-2147483648\r\nTop=-100000\r\n")
                                 << QRect();
        QTest::addRow("zero size far away")
            << QByteArray("Width=0\r\nHeight=0\r\nLeft=5000\r\nTop=5000\r\n") << QRect();
    }
    void windowStaysReachable() {
        QFETCH(QByteArray, common);
        QFETCH(QRect, kept);
        // The outer frame must have a positive size no larger than 32767 on each side and overlap
        // the available screen area by at least 40 by 40 pixels.
        const auto checkReachable = [&](TForm1* form) {
            const QRect screen = form->screen()->availableGeometry();
            const QRect outer(form->pos(), QSize(form->outerWidth(), form->outerHeight()));
            // A failed check returns from the lambda only, hence the currentTestFailed() check
            // after the call.
            if (!kept.isNull()) QCOMPARE(outer, kept);
            QVERIFY(outer.width() > 0 && outer.height() > 0);
            QVERIFY(outer.width() <= 32767 && outer.height() <= 32767);
            const QRect shown = outer.intersected(screen);
            QVERIFY(shown.width() >= 40 && shown.height() >= 40);
        };
        {
            FormFixture fixture;
            fixture.writeFile("setup.ini", "[common]\r\npanels=4\r\n" + common);
            TForm1* form = fixture.start();
            checkReachable(form);
            if (QTest::currentTestFailed()) return;
            const QRect outer(form->pos(), QSize(form->outerWidth(), form->outerHeight()));
            form->close();
            // Closing writes the frame actually used, so a corrected rectangle replaces the stored
            // one.
            const TIniFile after(fixture.setupIni());
            QCOMPARE(QRect(after.ReadInteger("common", "Left", 0),
                           after.ReadInteger("common", "Top", 0),
                           after.ReadInteger("common", "Width", 0),
                           after.ReadInteger("common", "Height", 0)),
                     outer);
        }
        // The same from a session loaded while the window is on the screen.
        FormFixture fixture;
        // setup.ini has no geometry, so the window starts sane. The stored geometry then arrives
        // through IniRead of the session after show().
        fixture.writeFile("setup.ini", "[common]\r\npanels=4\r\n");
        fixture.writeFile("show.wpg", "[common]\r\npanels=4\r\n" + common);
        TForm1* form = fixture.start();
        form->show();
        form->IniRead(fixture.path("show.wpg"));
        checkReachable(form);
    }
};

// Builds main() to run each private slot; each _data slot supplies the rows for its same-named
// test.
QTEST_MAIN(CorruptSetupTest)
#include "corrupt_setup_test.moc"
