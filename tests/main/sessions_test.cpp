// Reading and writing sessions: defaults, the edge values, streams, and the bytes written.
#include "form_fixture.h"
#include "parentsoundform.h"

#include <QDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

using rondelia::testing::cardAndSurround;
using rondelia::testing::FormFixture;

namespace {

// Builds the opening of a setup.ini: a [common] section holding only the panel count, with CRLF
// line ends. Callers append more [common] keys right after it, or further sections. For example,
// players(2) gives "[common]\r\npanels=2\r\n".
QByteArray players(int count) {
    return "[common]\r\npanels=" + QByteArray::number(count) + "\r\n";
}

// A player with every setting away from its default.
void makeBusy(TFormOneSound& p, const QString& file) {
    // The tests read Tag 65 back as hotkeycode=65 and the caption "A" as hotkeycaption=A. Every
    // value set here differs from what missingOrEmptyFileGivesDefaults expects after a read, so a
    // field that a read fails to reset shows up there.
    p.PanelStatus->Tag = 65;
    p.PanelStatus->setCaption(QStringLiteral("A"));
    p.CheckBoxLoop->setChecked(true);
    p.LabelFileName->setCaption(file);
    p.LabelShortFileName->setCaption(shortFileNameOf(file));
    p.LabelName->setCaption(QStringLiteral("Jingle"));
    p.TrackBar1->setValue(30);
    // Written as elapsed=-1; the default after a read is 0.
    p.LabelTime->Tag = -1;
    p.LabelDevice->Tag = 2;
    // Written as crossfade=500; the default after a read is 1000.
    p.LabelCrossFade->Tag = 500;
}

// Returns the largest absolute sample, or 0 for an empty vector. The tests use it to tell audible
// output from silence.
float peak(const std::vector<float>& samples) {
    float most = 0;
    for (float s : samples) most = std::max(most, std::abs(s));
    return most;
}

// Maps a field name from the valuesRead rows to the member that holds it. Booleans come back as 0
// or 1. "squeezed" and "solo" read the form, not the player. The index is not checked against the
// size of Players. An unknown name ends the whole run through qFatal.
int playerValue(const TForm1& form, int index, const QString& field) {
    const TFormOneSound& p = *form.Players[std::size_t(index)];
    if (field == "volume") return p.TrackBar1->value();
    if (field == "loop") return p.CheckBoxLoop->isChecked();
    if (field == "hotkey") return p.PanelStatus->Tag;
    if (field == "output") return p.LabelDevice->Tag;
    if (field == "elapsed") return p.LabelTime->Tag;
    if (field == "fade") return p.LabelCrossFade->Tag;
    if (field == "squeezed") return form.Squeezed;
    if (field == "solo") return form.SoloMode;
    qFatal("no field %s", qPrintable(field));
}

} // namespace

class SessionsTest : public QObject {
    Q_OBJECT

private slots:
    // A null array means no session file is written at all. "" writes an empty file. The third row
    // has sections but no keys. All three rows must produce the same defaults.
    void missingOrEmptyFileGivesDefaults_data() {
        QTest::addColumn<QByteArray>("session"); // null: no file
        QTest::addRow("missing") << QByteArray();
        QTest::addRow("empty") << QByteArray("");
        QTest::addRow("sections without keys")
            << QByteArray("[common]\r\n[panel0]\r\n[panel1]\r\n");
    }
    void missingOrEmptyFileGivesDefaults() {
        QFETCH(QByteArray, session);
        FormFixture fixture(cardAndSurround());
        // setup.ini gives non-default geometry, a non-default SOLO mode and a squeezed view.
        // makeBusy then dirties every player. The asserts can therefore only pass if IniRead
        // replaces these values rather than keeping those from start-up.
        fixture.writeFile("setup.ini", players(2) + "Width=900\r\nHeight=600\r\nLeft=50\r\n"
                                                    "Top=60\r\nSoloMode=2\r\nsqueezed=1\r\n");
        TForm1* form = fixture.start();
        const QString tone = fixture.writeTone("tone.wav");
        for (TFormOneSound* p : form->Players) makeBusy(*p, tone);
        const QString path = fixture.path("session.wpg");
        if (!session.isNull()) fixture.writeFile("session.wpg", session);

        // With no keys to read, every value falls to its default: geometry 10,10,640,480, SoloMode
        // 0, not squeezed, crossfade 1000, all tags 0, and no stream, because there is no wavfile.
        form->IniRead(path);
        QCOMPARE(form->frameGeometry(), QRect(10, 10, 640, 480));
        QCOMPARE(form->SoloMode, 0);
        QVERIFY(!form->Squeezed);
        for (int i = 0; i < 2; ++i) {
            const TFormOneSound& p = *form->Players[std::size_t(i)];
            QCOMPARE(p.PanelStatus->Tag, 0);
            QCOMPARE(p.PanelStatus->Caption(), QString());
            QVERIFY(!p.CheckBoxLoop->isChecked());
            QCOMPARE(p.LabelFileName->Caption(), QString());
            QCOMPARE(p.LabelShortFileName->Caption(), QString());
            QCOMPARE(p.LabelName->Caption(), QString());
            QCOMPARE(p.TrackBar1->value(), 0);
            QCOMPARE(p.LabelTime->Tag, 0);
            QCOMPARE(p.LabelCrossFade->Tag, 1000);
            QCOMPARE(p.LabelDevice->Tag, 0);
            QCOMPARE(form->Channels[std::size_t(i)].Handle, HSTREAM(0));
        }
        // Only the rows that wrote the file have it, so IniRead on a missing path leaves the path
        // missing.
        QCOMPARE(QFileInfo::exists(path), !session.isNull()); // reading creates nothing
    }

    void valuesRead_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("expected");
        // Lines of [common] get no header because players(1) has already opened that section. Any
        // other section gets "[name]\r\n" first. For example, "panel0" with "volume=37" yields
        // "[panel0]\r\nvolume=37\r\n".
        const auto row = [](const char* name, const char* section, const char* line,
                            const char* field, int expected) {
            // Lines of [common] go right after the panels line that every setup.ini here has.
            const QByteArray header = qstrcmp(section, "common") == 0
                                          ? QByteArray()
                                          : QByteArray("[") + section + "]\r\n";
            QTest::addRow("%s", name)
                << (header + line + "\r\n") << QString::fromLatin1(field) << expected;
        };
        // Volume is clamped to 0..100: 150 becomes 100 and -5 becomes 0.
        row("volume above 100", "panel0", "volume=150", "volume", 100);
        row("volume below 0", "panel0", "volume=-5", "volume", 0);
        row("volume in range", "panel0", "volume=37", "volume", 37);
        // Any non-zero number checks the loop box, while text that is not a number counts as 0.
        row("wavlooped 2", "panel0", "wavlooped=2", "loop", 1);
        row("wavlooped a word", "panel0", "wavlooped=yes", "loop", 0);
        // The 0x and $ prefixes both read as hex: 0x70 and $70 are 112. A plain number is kept
        // whatever its value.
        row("hotkeycode hex 0x", "panel0", "hotkeycode=0x70", "hotkey", 112);
        row("hotkeycode hex $", "panel0", "hotkeycode=$70", "hotkey", 112);
        row("hotkeycode any code", "panel0", "hotkeycode=999", "hotkey", 999);
        // With cardAndSurround there are four outputs, which valuesRead asserts. deviceid 0..3 is
        // kept, while 4 and -1 fall back to 0.
        row("deviceid last output", "panel0", "deviceid=3", "output", 3);
        row("deviceid past the list", "panel0", "deviceid=4", "output", 0);
        row("deviceid negative", "panel0", "deviceid=-1", "output", 0);
        row("elapsed any value", "panel0", "elapsed=7", "elapsed", 7);
        // A negative crossfade is kept as read. Text that is not a number gives the default of
        // 1000.
        row("crossfade unchecked", "panel0", "crossfade=-20", "fade", -20);
        row("crossfade a word", "panel0", "crossfade=long", "fade", 1000);
        row("squeezed 0x1", "common", "squeezed=0x1", "squeezed", 1);
        row("SoloMode kept as read", "common", "SoloMode=7", "solo", 7);
        // Section and key names match without regard to case.
        row("names without regard to case", "PANEL0", "VOLUME=12", "volume", 12);
    }
    void valuesRead() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, field);
        QFETCH(int, expected);
        FormFixture fixture(cardAndSurround());
        fixture.writeFile("setup.ini", players(1) + lines);
        TForm1* form = fixture.start();
        // The output count is checked first because the deviceid rows' bounds rest on it.
        QCOMPARE(form->OutputCount, 4);
        QCOMPARE(playerValue(*form, 0, field), expected);
    }

    // Close rewrites setup.ini with the values as clamped when they were read at start, not with
    // the values in the file.
    void clampedVolumeIsWrittenBack() {
        FormFixture fixture;
        fixture.writeFile("setup.ini",
                          players(2) + "[panel0]\r\nvolume=150\r\n[panel1]\r\nvolume=-5\r\n");
        fixture.start()->close();
        const QByteArray written = fixture.readFile("setup.ini");
        QVERIFY(written.contains("volume=100\r\n"));
        QVERIFY(written.contains("volume=0\r\n"));
        QVERIFY(!written.contains("volume=150"));
    }

    // Each player gets a stream on its own output; a missing file or a folder clears it.
    void streamsAndFiles() {
        FormFixture fixture(cardAndSurround());
        const QString tone = fixture.writeTone("tone.wav");
        // A folder named folder.wav gives a path that exists but is not a file, and gone.wav never
        // exists. Both must clear the player's stream and file labels.
        QDir(fixture.path("")).mkdir("folder.wav");
        fixture.writeFile("setup.ini",
                          players(4) + "[panel0]\r\nwavfile=" + tone.toUtf8() +
                              "\r\ndeviceid=2\r\n[panel1]\r\nwavfile=" + tone.toUtf8() +
                              "\r\n[panel2]\r\nwavfile=" + fixture.path("folder.wav").toUtf8() +
                              "\r\ncaption=Kept\r\n[panel3]\r\nwavfile=" +
                              fixture.path("gone.wav").toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        BASS_CHANNELINFO info;
        QVERIFY(BASS_ChannelGetInfo(form->Channels[0].Handle, &info));
        QCOMPARE(info.flags & 0xFF000000u, BASS_SPEAKER_N(2)); // Surround's rear pair
        // No wavlooped key was given, so the stream has no loop flag.
        QCOMPARE(info.flags & BASS_SAMPLE_LOOP, 0u);
        QVERIFY(BASS_ChannelGetInfo(form->Channels[1].Handle, &info));
        QCOMPARE(info.flags & 0xFF000000u, 0u); // a stereo card takes no pair flag
        // The short name is "..." followed by the last 40 characters of the path.
        QCOMPARE(form->Players[0]->LabelShortFileName->Caption(), "..." + tone.right(40));
        for (int i : {2, 3}) {
            const TFormOneSound& p = *form->Players[std::size_t(i)];
            QCOMPARE(form->Channels[std::size_t(i)].Handle, HSTREAM(0));
            QCOMPARE(p.LabelFileName->Caption(), QString());
            QCOMPARE(p.LabelShortFileName->Caption(), QString());
        }
        // The caption is still read even though the player's file was rejected.
        QCOMPARE(form->Players[2]->LabelName->Caption(), QStringLiteral("Kept"));
    }

    void shortFileName_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::addRow("40") << 40 << 40;
        QTest::addRow("41") << 41 << 40;
    }
    void shortFileName() {
        QFETCH(int, length);
        QFETCH(int, shown);
        FormFixture fixture;
        const QString folder = fixture.path("");
        QString path = folder + QLatin1Char('/');
        // The path needs room for the folder, the slash, at least one 'x' and ".wav". Otherwise
        // the row cannot be built at this length.
        if (path.size() + 5 > length) QSKIP("the temporary folder's path is too long");
        // Pads the name so that the whole path has exactly `length` characters. For example,
        // "/tmp/a/" (7 characters) with a length of 40 takes 29 'x' characters plus ".wav".
        path += QString(length - path.size() - 4, QLatin1Char('x')) + QStringLiteral(".wav");
        QCOMPARE(path.size(), length);
        // writeTone takes a name inside the fixture folder, so only the file name is passed.
        fixture.writeTone(QFileInfo(path).fileName());
        fixture.writeFile("setup.ini",
                          players(1) + "[panel0]\r\nwavfile=" + path.toUtf8() + "\r\n");
        TForm1* form = fixture.start();
        // The caption always starts with "..." and keeps at most the last 40 characters. At 40 the
        // whole path follows the dots; at 41 the first character is dropped. An empty name gives
        // an empty caption.
        QCOMPARE(form->Players[0]->LabelShortFileName->Caption(), "..." + path.right(shown));
        QCOMPARE(shortFileNameOf(QString()), QString());
    }

    // Reading silences every player: streams are freed and made anew, stopped.
    void readingSilencesPlayers() {
        FormFixture fixture;
        const QString tone = fixture.writeTone("tone.wav", 2.0);
        const QByteArray setup = players(2) + "[panel0]\r\nwavfile=" + tone.toUtf8() +
                                 "\r\n[panel1]\r\nwavfile=" + tone.toUtf8() + "\r\n";
        fixture.writeFile("setup.ini", setup);
        TForm1* form = fixture.start();
        const HSTREAM before = form->Channels[0].Handle;
        // Both players start playing from the beginning.
        QVERIFY(BASS_ChannelPlay(before, true));
        QVERIFY(BASS_ChannelPlay(form->Channels[1].Handle, true));
        // The first pull is thrown away. The second must carry sound above 0.3 so that the silence
        // checked after the read means something.
        fixture.pull(1, 480);
        QVERIFY(peak(fixture.pull(1, 480)) > 0.3f);

        // The session holds the same files as setup.ini, so IniRead loads them again rather than
        // clearing them.
        fixture.writeFile("session.wpg", setup);
        form->IniRead(fixture.path("session.wpg"));
        // The old handle must either no longer be valid or no longer sit in slot 0. Either way,
        // the slot holds a new stream.
        QVERIFY(!BASS_ChannelGetInfo(before, nullptr) || form->Channels[0].Handle != before);
        for (const TChannelSlot& slot : form->Channels) {
            QVERIFY(slot.Handle != 0);
            QCOMPARE(BASS_ChannelIsActive(slot.Handle), BASS_ACTIVE_STOPPED);
        }
        fixture.pull(1, 480);
        QCOMPARE(peak(fixture.pull(1, 480)), 0.0f);
    }

    // A file written from nothing: the exact keys, their order and their spelling.
    void freshFileBytes() {
        FormFixture fixture(cardAndSurround());
        // setup.ini carries a frequency key that a session file must not receive. The geometry and
        // SOLO mode must come out in the session exactly as they were read.
        fixture.writeFile("setup.ini", players(1) + "frequency=44100\r\nWidth=700\r\nHeight=500\r\n"
                                                    "Left=20\r\nTop=30\r\nSoloMode=1\r\n");
        TForm1* form = fixture.start();
        const QString tone = fixture.writeTone("tone.wav");
        makeBusy(*form->Players[0], tone);
        // fresh.wpg does not exist beforehand, so its bytes are all IniWrite's: [common], then a
        // blank line, then [panel0] with its keys in a fixed order.
        form->IniWrite(fixture.path("fresh.wpg"));
        const QByteArray expected =
            "[common]\r\npanels=1\r\nWidth=700\r\nHeight=500\r\nLeft=20\r\n"
            "Top=30\r\nSoloMode=1\r\nsqueezed=0\r\n\r\n"
            "[panel0]\r\nhotkeycode=65\r\nhotkeycaption=A\r\nwavlooped=1\r\n"
            "wavfile=" +
            tone.toUtf8() +
            "\r\ncaption=Jingle\r\n"
            "volume=30\r\nelapsed=-1\r\ndeviceid=2\r\ncrossfade=500\r\n";
        QCOMPARE(fixture.readFile("fresh.wpg"), expected);

        // setup.ini keeps its frequency and gains the recent list; a fresh one has none.
        form->close();
        // Close rewrites setup.ini, keeping its frequency and ending it with [recentfiles] holding
        // ten empty entries, no1 to no10.
        const QByteArray setup = fixture.readFile("setup.ini");
        QVERIFY(setup.contains("frequency=44100\r\n"));
        QVERIFY(setup.endsWith("[recentfiles]\r\nno1=\r\nno2=\r\nno3=\r\nno4=\r\nno5=\r\nno6=\r\n"
                               "no7=\r\nno8=\r\nno9=\r\nno10=\r\n"));
        QFile::remove(fixture.setupIni());
        // The backend is set again before a second start in the same fixture.
        rondelia::audio::useBackend(fixture.backend);
        fixture.start()->close();
        // A setup.ini written with no earlier file to keep from has no frequency key.
        QVERIFY(!fixture.readFile("setup.ini").contains("frequency"));
    }

    // The reader has fewer (4) or more (12) players than the 8 written.
    void playerCountsDiffer_data() {
        QTest::addColumn<int>("readers");
        QTest::addRow("4 read 8") << 4;
        QTest::addRow("12 read 8") << 12;
    }
    void playerCountsDiffer() {
        QFETCH(int, readers);
        FormFixture fixture;
        const QString tone = fixture.writeTone("tone.wav");
        fixture.writeFile("setup.ini", players(8));
        TForm1* writer = fixture.start();
        for (TFormOneSound* p : writer->Players) {
            makeBusy(*p, tone);
            // Captions P0..P7 come from each player's Tag, which start-up sets to the player's
            // index.
            p->LabelName->setCaption(QStringLiteral("P%1").arg(p->Tag));
            // The default fixture has a single device, so output 0 keeps every stream openable on
            // reading.
            p->LabelDevice->Tag = 0;
        }
        writer->IniWrite(fixture.path("eight.wpg"));
        // The writer form is destroyed before the backend is reset and a second form starts.
        fixture.form.reset();
        rondelia::audio::useBackend(fixture.backend);

        fixture.writeFile("setup.ini", players(readers));
        TForm1* reader = fixture.start();
        for (TFormOneSound* p : reader->Players) makeBusy(*p, tone);
        // Players below 8 take their stored values and streams. Players beyond 8 fall to defaults
        // even though makeBusy filled them. With 4 readers, panel4 to panel7 are left unread.
        reader->IniRead(fixture.path("eight.wpg"));
        for (int i = 0; i < readers; ++i) {
            const TFormOneSound& p = *reader->Players[std::size_t(i)];
            const bool stored = i < 8;
            QCOMPARE(p.LabelName->Caption(), stored ? QStringLiteral("P%1").arg(i) : QString());
            QCOMPARE(p.LabelFileName->Caption(), stored ? tone : QString());
            QCOMPARE(reader->Channels[std::size_t(i)].Handle != 0, stored);
        }
        // A save with fewer players keeps the sections it does not write.
        reader->IniWrite(fixture.path("eight.wpg"));
        // Writing back over eight.wpg updates panels= to the reader's count. [panel7], which 4
        // readers do not write, stays from the earlier file. Session files never get a recent
        // list.
        const QByteArray saved = fixture.readFile("eight.wpg");
        QVERIFY(saved.contains("panels=" + QByteArray::number(readers) + "\r\n"));
        QVERIFY(saved.contains("[panel7]\r\n"));
        QVERIFY(saved.contains("caption=P7\r\n"));
        QVERIFY(!saved.contains("recentfiles"));
    }

    // The outer size read is the outer size written, also once the frame is known.
    void outerSizeSurvivesShowing() {
        FormFixture fixture;
        fixture.writeFile("setup.ini", players(1) + "Width=700\r\nHeight=500\r\n");
        TForm1* form = fixture.start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // The size is compared on the frame, i.e. the outer size. QTRY retries until the window
        // system has applied the frame.
        QTRY_COMPARE(form->frameGeometry().size(), QSize(700, 500));
        form->close();
        const QByteArray setup = fixture.readFile("setup.ini");
        // Close writes back the same outer size that was read.
        QVERIFY(setup.contains("Width=700\r\nHeight=500\r\n"));
    }

    // A write that fails leaves the old file as it was and tells the operator on close.
    void failedCloseWriteKeepsOldFile() {
        FormFixture fixture;
        const QByteArray setup = players(1) + "[panel0]\r\ncaption=Old\r\n";
        fixture.writeFile("setup.ini", setup);
        TForm1* form = fixture.start();
        form->Players[0]->LabelName->setCaption(QStringLiteral("New"));
        // Files may not grow past 64 bytes for a moment (root may write any folder).
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        form->close();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        // The old bytes are intact, and exactly one report names the failed write.
        QCOMPARE(fixture.readFile("setup.ini"), setup);
        QCOMPARE(fixture.reports.texts().size(), 1);
        QVERIFY(fixture.reports.texts()[0].startsWith("Unable to write to "));
    }
};

QTEST_MAIN(SessionsTest)
#include "sessions_test.moc"
