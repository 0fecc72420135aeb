// The player setup dialog: opened by a right press on a player, driven through its own
// event loop, applied to real streams on virtual sound devices.
#include "form_fixture.h"
#include "key_codes.h"
#include "keyrequest.h"
#include "modal.h"
#include "parentsoundform.h"
#include "setup.h"

#include <QComboBox>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>

#include <cmath>

using rondelia::testing::FormFixture;
using rondelia::testing::stereoDevice;
using rondelia::testing::whenModal;
using rondelia::testing::whenModalNamed;

namespace {

// Hotkey codes for F5 and F6 as the key request gives them, following F4's 115.
constexpr int F5 = 116, F6 = 117;

// Returns the largest absolute sample value. It is 0 for an empty vector, so silence and an empty
// pull both read as 0.
float peak(const std::vector<float>& samples) {
    float most = 0;
    for (float s : samples) most = std::max(most, std::abs(s));
    return most;
}

// A main window with three players, from a session text, on two stereo devices unless
// given others.
struct Setup {
    FormFixture fixture;
    TForm1* form = nullptr;

    // The session always declares three players, and panels adds sections after [common]. The
    // devices are moved into the fixture, and start() builds the main window from the written
    // session.
    explicit Setup(const QByteArray& panels = {},
                   std::vector<rondelia::audio::VirtualDevice> devices = {stereoDevice("Card"),
                                                                          stereoDevice("Other")})
        : fixture(std::move(devices)) {
        fixture.writeFile("setup.ini", "[common]\r\npanels=3\r\n" + panels);
        form = fixture.start();
    }
    // Players and Channels share one index, so handle(i) is the stream behind player(i). A handle
    // of 0 means no stream.
    TFormOneSound& player(int i) { return *form->Players[std::size_t(i)]; }
    HSTREAM handle(int i) const { return form->Channels[std::size_t(i)].Handle; }

    // Opens player i's setup with a right press and runs `action` on it once it is up.
    // Returns whether it opened.
    bool open(int i, std::function<void(TFormSetup&)> action) {
        // The handler sets opened, runs action, then rejects the dialog if it is still visible so
        // that the right press can return. A press that opens nothing leaves opened false.
        bool opened = false;
        whenModalNamed(QStringLiteral("FormSetup"), [&opened, action](QWidget* window) {
            opened = true;
            action(*static_cast<TFormSetup*>(window));
            if (window->isVisible()) static_cast<TFormSetup*>(window)->reject();
        });
        // Returning opened right after this call relies on the dialog having opened and closed
        // within the press.
        QTest::mousePress(player(i).Panel1, Qt::RightButton, {}, QPoint(150, 40));
        return opened;
    }
};

// Answers the next file dialog with `path` typed into its name box.
void answerFileDialog(const QString& path, std::function<void(QFileDialog*)> check = {}) {
    // Must be called before the click that opens the file dialog. check, when given, inspects the
    // dialog before the name is typed.
    whenModal<QFileDialog>([path, check](QFileDialog* dialog) {
        if (check) check(dialog);
        // fileNameEdit is the name box of Qt's widget-based file dialog, and the QVERIFY fails if
        // it is not found.
        auto* typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(typed);
        typed->setText(path);
        // accept is invoked by name as a slot. If the dialog stays visible after it, the dialog is
        // rejected so the caller's click can return.
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible()) dialog->reject();
    });
}

// Answers the next key request with one key press, then closes it if it is still open.
void answerKeyRequest(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    whenModalNamed(QStringLiteral("FormKeyRequest"), [key, modifiers](QWidget* window) {
        // One click on the request window. Keys it ignores leave it open, and the reject then ends
        // it without a key.
        QTest::keyClick(window, key, modifiers);
        if (window->isVisible()) static_cast<QDialog*>(window)->reject();
    });
}

// Every setting that the dialog may change, and what the player plays.
struct Snapshot {
    // label, path and shortName come from the player's three name labels. hotkey and hotkeyCaption
    // come from PanelStatus, and output and fadeTimeMs from the Tags of LabelDevice and
    // LabelCrossFade.
    QString label, path, shortName, hotkeyCaption;
    int hotkey, output, fadeTimeMs;
    HSTREAM handle;
    DWORD activity;
    // The defaulted comparison covers every field, so a cancelled dialog must leave even the
    // stream handle and its playing state unchanged.
    bool operator==(const Snapshot&) const = default;
};

// activity is BASS's state for the player's current stream.
Snapshot snapshot(Setup& s, int i) {
    TFormOneSound& p = s.player(i);
    return {p.LabelName->Caption(),
            p.LabelFileName->Caption(),
            p.LabelShortFileName->Caption(),
            p.PanelStatus->Caption(),
            p.PanelStatus->Tag,
            p.LabelDevice->Tag,
            p.LabelCrossFade->Tag,
            s.handle(i),
            BASS_ChannelIsActive(s.handle(i))};
}

} // namespace

class SetupTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a widget's object name, its designed geometry and its text. A zero-sized
    // rectangle means only the position is checked.
    void designLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addRow("EditFileLabel") << "EditFileLabel" << QRect(7, 24, 537, 21) << "";
        QTest::addRow("ButtonLoad") << "ButtonLoad" << QRect(472, 56, 75, 25) << "Загрузить";
        QTest::addRow("ButtonUnload") << "ButtonUnload" << QRect(472, 88, 75, 25) << "Выгрузить";
        QTest::addRow("ComboBoxDevice") << "ComboBoxDevice" << QRect(8, 128, 457, 21) << "";
        QTest::addRow("ButtonSoundTest") << "ButtonSoundTest" << QRect(472, 126, 75, 25) << "ТЕСТ";
        QTest::addRow("EditCrossfade")
            << "EditCrossfade" << QRect(232, 157, 73, 21) << "EditCrossfade";
        QTest::addRow("ButtonHotKeySelect")
            << "ButtonHotKeySelect" << QRect(8, 184, 145, 25) << "Выбор \"горячей кнопки\"";
        QTest::addRow("BitBtn1") << "BitBtn1" << QRect(392, 184, 75, 25) << "OK";
        QTest::addRow("BitBtn2") << "BitBtn2" << QRect(472, 184, 75, 25) << "Cancel";
        // Labels size themselves to their text: only their place is fixed.
        QTest::addRow("Label2") << "Label2" << QRect(8, 8, 0, 0) << "Метка";
        QTest::addRow("Label1") << "Label1" << QRect(8, 56, 0, 0) << "Имя файла";
        QTest::addRow("LabelFileNameL") << "LabelFileNameL" << QRect(8, 72, 0, 0) << "не выбран";
        QTest::addRow("Label3") << "Label3" << QRect(8, 160, 0, 0)
                                << "Длительность затухания в режиме SOLO:";
        QTest::addRow("Label4") << "Label4" << QRect(312, 160, 0, 0) << "мс";
        QTest::addRow("LabelHotKey") << "LabelHotKey" << QRect(168, 187, 0, 0) << "HK";
    }
    void designLayout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        TFormSetup dialog(nullptr);
        auto* widget = dialog.findChild<QWidget*>(name);
        QVERIFY(widget);
        // Labels have width 0 in the data because their size follows their text and font.
        // Comparing only pos keeps those rows free of font metrics.
        if (geometry.width() > 0)
            QCOMPARE(widget->geometry(), geometry);
        else
            QCOMPARE(widget->pos(), geometry.topLeft());
        // Text is compared through whichever of these three types the widget has. Other widgets
        // have only their geometry checked.
        if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), text);
        if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), text);
    }

    void dialogFrame() {
        TFormSetup d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Управление"));
        QCOMPARE(d.size(), QSize(552, 216));
        QCOMPARE(d.minimumSize(), d.maximumSize()); // not resizable
        QVERIFY(!d.ComboBoxDevice->isEditable());   // an output can only be picked
        QVERIFY(d.BitBtn1->isDefault());
        QVERIFY(!d.BitBtn1->icon().isNull() && !d.BitBtn2->icon().isNull());
        QVERIFY(d.LabelHotKey->font().bold());
        QCOMPARE(d.LabelHotKey->font().pixelSize(), 16);
        // Tab order 0 to 8.
        QStringList order;
        // Walks the focus chain from ButtonLoad, skipping widgets that take no focus, and collects
        // nine names in tab order.
        QWidget* w = d.ButtonLoad;
        for (int i = 0; i < 9; ++i, w = w->nextInFocusChain()) {
            while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
            order << w->objectName();
        }
        QCOMPARE(order, QStringList({"ButtonLoad", "EditFileLabel", "ButtonUnload",
                                     "ButtonHotKeySelect", "ComboBoxDevice", "BitBtn1", "BitBtn2",
                                     "ButtonSoundTest", "EditCrossfade"}));
    }

    // The filter shows its one description and finds audio files in any letter case.
    void loadFilterMatchesAnyCase() {
        // Seven files are written, five of them with audio extensions in mixed case. f.txt and
        // g.wav.bak must be left out.
        FormFixture fixture;
        for (const char* name : {"a.wav", "B.WAV", "c.Mp3", "d.ogg", "e.MP2", "f.txt", "g.wav.bak"})
            fixture.writeFile(QString::fromLatin1(name), "x");
        TFormSetup dialog(nullptr);
        QStringList shown;
        QString description;
        // Inspects the file dialog that ButtonLoad opens, lists what its model shows in the
        // fixture directory, then cancels.
        whenModal<QFileDialog>([&](QFileDialog* open) {
            auto* types = open->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            if (types) description = types->itemText(0);
            open->setDirectory(QString::fromStdString(fixture.dir.path().string()));
            auto* model = open->findChild<QFileSystemModel*>();
            QVERIFY(model);
            const QModelIndex folder =
                model->index(QString::fromStdString(fixture.dir.path().string()));
            // QFileSystemModel fills folders in the background, so the count is polled until it
            // reaches the five matching files.
            QTRY_COMPARE(model->rowCount(folder), 5);
            for (int r = 0; r < model->rowCount(folder); ++r)
                shown << model->index(r, 0, folder).data().toString();
            open->reject();
        });
        dialog.ButtonLoad->click();
        QCOMPARE(description, QStringLiteral("All available files (*.WAV;*.MP2;*.MP3;*.OGG)"));
        // Sorting compares character codes, so upper-case B.WAV comes before a.wav.
        shown.sort();
        QCOMPARE(shown, QStringList({"B.WAV", "a.wav", "c.Mp3", "d.ogg", "e.MP2"}));
        QCOMPARE(dialog.LabelFileNameL->Caption(), QStringLiteral("не выбран")); // cancelled
    }

    void opensOnRightPressOnly_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addRow("left") << Qt::LeftButton;
        QTest::addRow("middle") << Qt::MiddleButton;
    }
    void opensOnRightPressOnly() {
        QFETCH(Qt::MouseButton, button);
        Setup s;
        QString title;
        // A right press opens player 1's setup. Its title carries number 2 because titles count
        // players from 1.
        QVERIFY(s.open(1, [&](TFormSetup& d) { title = d.windowTitle(); }));
        QCOMPARE(title, QStringLiteral("Загрузка плейера №2"));
        // A left or middle press on the same panel must open no dialog.
        QTest::mousePress(s.player(1).Panel1, button, {}, QPoint(150, 40));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // The dialog opens on a copy of the player's settings.
    void opensWithPlayersSettings() {
        // Player 2's section sets its label, hotkey A (65), fade time 700 and the second output.
        Setup s("[panel2]\r\ncaption=Jingle\r\nhotkeycode=65\r\nhotkeycaption=A\r\n"
                "crossfade=700\r\ndeviceid=1\r\n");
        QVERIFY(s.open(2, [](TFormSetup& d) {
            QCOMPARE(d.Tag, 2);
            QCOMPARE(d.EditFileLabel->text(), QStringLiteral("Jingle"));
            QCOMPARE(d.LabelFileNameL->Caption(), QString());
            QCOMPARE(d.LabelHotKey->Caption(), QStringLiteral("A"));
            QCOMPARE(d.LabelHotKey->Tag, 65);
            QCOMPARE(d.EditCrossfade->text(), QStringLiteral("700"));
            // The list has one entry per virtual device, and each entry's text joins the device
            // name and output name.
            QCOMPARE(d.ComboBoxDevice->count(), 2);
            QCOMPARE(d.ComboBoxDevice->itemText(0), QStringLiteral("Card / FRONT OUT"));
            QCOMPARE(d.ComboBoxDevice->currentIndex(), 1);
        }));
    }

    void loadedFileWithEmptyLabelTakesItsName() {
        Setup s;
        const QString tone = s.fixture.writeTone("a-rather-long-name-of-a-jingle-file.wav");
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            // Answered before the click, since the click waits in the file dialog until the
            // handler closes it.
            answerFileDialog(tone);
            d.ButtonLoad->click();
            QCOMPARE(d.LabelFileNameL->Caption(), tone);
            QCOMPARE(d.EditFileLabel->text(), QString()); // left to OK
            d.BitBtn1->click();
        }));
        TFormOneSound& p = s.player(0);
        // OK gives an empty label the file's name without its directory.
        QCOMPARE(p.LabelName->Caption(), QStringLiteral("a-rather-long-name-of-a-jingle-file.wav"));
        QCOMPARE(p.LabelFileName->Caption(), tone);
        // The short name is "..." followed by the last 40 characters of the path.
        QCOMPARE(p.LabelShortFileName->Caption(), "..." + tone.right(40));
        QVERIFY(s.handle(0) != 0);
        // The stream is on the chosen output and plays the file.
        BASS_ChannelPlay(s.handle(0), true);
        // pull(1, …) reads the first device, Card, which is the player's output 0. Its 4800
        // samples of the tone must peak above 0.4.
        QVERIFY(peak(s.fixture.pull(1, 4800)) > 0.4f);
    }

    void shortPathIsShownWhole() {
        Setup s;
        const QString tone = s.fixture.writeTone("t.wav");
        // The path has 19 characters, fewer than the 40 kept, so right(40) is the whole path and
        // only "..." is added.
        const QString shortPath = "/tmp/rondelia-t.wav";
        // Removed first, so that QFile::copy, which does not overwrite, succeeds on a rerun.
        QFile::remove(shortPath);
        QVERIFY(QFile::copy(tone, shortPath));
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            // The path is put straight into the label, bypassing the file dialog.
            d.LabelFileNameL->setCaption(shortPath);
            d.BitBtn1->click();
        }));
        QFile::remove(shortPath);
        QCOMPARE(s.player(0).LabelShortFileName->Caption(), "..." + shortPath);
    }

    void vanishedFileIsDroppedKeepingTheLabel() {
        Setup s;
        const QString tone = s.fixture.writeTone("tone.wav");
        // The session is rewritten after start and read again with IniRead, so player 0 gets a
        // stream on a real file.
        s.fixture.writeFile("setup.ini", "[common]\r\npanels=3\r\n[panel0]\r\ncaption=Jingle\r\n"
                                         "wavfile=" +
                                             tone.toUtf8() + "\r\n");
        s.form->IniRead(QString());
        QVERIFY(s.handle(0) != 0);
        // The file is deleted under the live stream, so OK cannot make a new one.
        QVERIFY(QFile::remove(tone));
        QVERIFY(s.open(0, [](TFormSetup& d) { d.BitBtn1->click(); }));
        const Snapshot after = snapshot(s, 0);
        // The label survives, while path, short name and stream are dropped.
        QCOMPARE(after.label, QStringLiteral("Jingle"));
        QCOMPARE(after.path, QString());
        QCOMPARE(after.shortName, QString());
        QCOMPARE(after.handle, HSTREAM(0));
    }

    void unloadThenOkEmptiesEverything() {
        Setup s;
        const QString tone = s.fixture.writeTone("tone.wav");
        s.fixture.writeFile("setup.ini", "[common]\r\npanels=3\r\n[panel0]\r\ncaption=Jingle\r\n"
                                         "wavfile=" +
                                             tone.toUtf8() + "\r\n");
        s.form->IniRead(QString());
        QVERIFY(s.open(0, [](TFormSetup& d) {
            // Unload empties both the path and the label field in the dialog.
            d.ButtonUnload->click();
            QVERIFY(d.isVisible()); // the dialog stays open
            QCOMPARE(d.LabelFileNameL->Caption(), QString());
            QCOMPARE(d.EditFileLabel->text(), QString());
            d.BitBtn1->click();
        }));
        const Snapshot after = snapshot(s, 0);
        QCOMPARE(after.label, QString());
        QCOMPARE(after.path, QString());
        QCOMPARE(after.shortName, QString());
        QCOMPARE(after.handle, HSTREAM(0));
    }

    // OK makes a new stream, stopped: the player falls silent and starts again from the
    // beginning.
    void okOnPlayingPlayerStopsItAndItRestartsFromTheStart() {
        Setup s;
        // A longer tone, so it is still playing after the two pulls below.
        const QString tone = s.fixture.writeTone("tone.wav", 2.0);
        s.fixture.writeFile("setup.ini", "[common]\r\npanels=3\r\n[panel0]\r\n"
                                         "wavfile=" +
                                             tone.toUtf8() + "\r\n");
        s.form->IniRead(QString());
        BASS_ChannelPlay(s.handle(0), true);
        // The first 4800 samples are kept to compare with the new stream's start.
        const std::vector<float> opening = s.fixture.pull(1, 4800);
        QVERIFY(peak(opening) > 0.4f);
        // Plays on, so the player is past its start when OK is pressed.
        s.fixture.pull(1, 4800);
        const HSTREAM before = s.handle(0);
        QVERIFY(s.open(0, [](TFormSetup& d) { d.BitBtn1->click(); }));
        // OK replaces the stream even when nothing was changed.
        QVERIFY(s.handle(0) != 0 && s.handle(0) != before);
        QCOMPARE(BASS_ChannelIsActive(before), BASS_ACTIVE_STOPPED); // freed
        QCOMPARE(BASS_ChannelIsActive(s.handle(0)), BASS_ACTIVE_STOPPED);
        s.fixture.pull(1, 480); // the old stream's short fade-out
        QCOMPARE(peak(s.fixture.pull(1, 4800)), 0.0f);
        BASS_ChannelPlay(s.handle(0), true);
        // Exact equality shows that the new stream starts from the first sample.
        QVERIFY(s.fixture.pull(1, 4800) == opening);
    }

    void cancelLeavesThePlayerAsItWas_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "button";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close";
    }
    void cancelLeavesThePlayerAsItWas() {
        QFETCH(QString, how);
        Setup s;
        // Two files: the session's, which is playing, and another to load in the dialog.
        const QString tone = s.fixture.writeTone("tone.wav", 2.0);
        const QString other = s.fixture.writeTone("other.wav");
        s.fixture.writeFile(
            "setup.ini",
            "[common]\r\npanels=3\r\n[panel0]\r\ncaption=Jingle\r\nwavfile=" + tone.toUtf8() +
                "\r\nhotkeycode=116\r\nhotkeycaption=F5\r\ncrossfade=500\r\n");
        s.form->IniRead(QString());
        BASS_ChannelPlay(s.handle(0), true);
        // Taken while playing, so the comparison below also shows the player was never
        // interrupted.
        const Snapshot before = snapshot(s, 0);
        // Every field the dialog edits is changed: a file loaded then unloaded, hotkey F6, fade
        // time 300 and the second output.
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            answerFileDialog(other);
            d.ButtonLoad->click();
            QCOMPARE(d.LabelFileNameL->Caption(), other);
            d.ButtonUnload->click();
            answerKeyRequest(Qt::Key_F6);
            d.ButtonHotKeySelect->click();
            QCOMPARE(d.LabelHotKey->Tag, F6);
            d.EditCrossfade->setText("300");
            d.ComboBoxDevice->setCurrentIndex(1);
            if (how == "button")
                d.BitBtn2->click();
            else if (how == "esc")
                QTest::keyClick(d.EditCrossfade, Qt::Key_Escape);
            else
                d.close();
            QVERIFY(!d.isVisible());
            // Each way of closing must give Rejected, whatever the widgets hold.
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }));
        QCOMPARE(snapshot(s, 0), before);
        QCOMPARE(before.activity, BASS_ACTIVE_PLAYING);
    }

    void hotkeyIsTakenFromTheOtherPlayer() {
        // Player 1 holds F5 (116) before player 0 asks for it.
        Setup s("[panel1]\r\nhotkeycode=116\r\nhotkeycaption=F5\r\n");
        QVERIFY(s.open(0, [](TFormSetup& d) {
            answerKeyRequest(Qt::Key_F5);
            d.ButtonHotKeySelect->click();
            QCOMPARE(d.LabelHotKey->Caption(), QStringLiteral("F5"));
            d.BitBtn1->click();
        }));
        // A hotkey belongs to one player only. Giving F5 to player 0 clears both the code and the
        // caption of player 1.
        QCOMPARE(s.player(0).PanelStatus->Tag, F5);
        QCOMPARE(s.player(0).PanelStatus->Caption(), QStringLiteral("F5"));
        QCOMPARE(s.player(1).PanelStatus->Tag, 0);
        QCOMPARE(s.player(1).PanelStatus->Caption(), QString());
    }

    // Esc in the key request gives no key; OK then removes the player's hotkey, and every
    // player without one loses a caption that a session gave it.
    void noHotkeyEmptiesTheCaptionsOfPlayersWithoutOne() {
        // Player 1 has code 0 but a caption, which is the case this test expects OK to clear.
        Setup s("[panel0]\r\nhotkeycode=65\r\nhotkeycaption=A\r\n"
                "[panel1]\r\nhotkeycode=0\r\nhotkeycaption=stale\r\n"
                "[panel2]\r\nhotkeycode=66\r\nhotkeycaption=B\r\n");
        QVERIFY(s.open(0, [](TFormSetup& d) {
            answerKeyRequest(Qt::Key_Escape);
            d.ButtonHotKeySelect->click();
            QCOMPARE(d.LabelHotKey->Caption(), QString());
            QCOMPARE(d.LabelHotKey->Tag, 0);
            d.BitBtn1->click();
        }));
        // Players 0 and 1 end with neither code nor caption, and player 2 keeps its own.
        for (int i : {0, 1}) {
            QCOMPARE(s.player(i).PanelStatus->Tag, 0);
            QCOMPARE(s.player(i).PanelStatus->Caption(), QString());
        }
        QCOMPARE(s.player(2).PanelStatus->Caption(), QStringLiteral("B"));
    }

    // The fade time, and a failed conversion after output, stream and hotkey took effect.
    void fadeTime_data() {
        // Values from 100 to 10000 are stored as given, and parsable values outside that range
        // store 1000. Unparsable text keeps the session's 700 and adds one report.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("report");
        QTest::addRow("100") << "100" << 100 << "";
        QTest::addRow("10000") << "10000" << 10000 << "";
        QTest::addRow("99") << "99" << 1000 << "";
        QTest::addRow("0") << "0" << 1000 << "";
        QTest::addRow("-5") << "-5" << 1000 << "";
        QTest::addRow("10001") << "10001" << 1000 << "";
        // A leading blank is accepted, a trailing one is not.
        QTest::addRow("leading blank") << " 250" << 250 << "";
        // $FA and 0x1F4 are hexadecimal for 250 and 500. 0x10 is 16, below 100, so it stores 1000.
        QTest::addRow("$FA") << "$FA" << 250 << "";
        QTest::addRow("0x10") << "0x10" << 1000 << "";
        QTest::addRow("0x1F4") << "0x1F4" << 500 << "";
        QTest::addRow("letters") << "abc" << 700 << "'abc' is not a valid integer value.";
        QTest::addRow("trailing blank") << "250 " << 700 << "'250 ' is not a valid integer value.";
        QTest::addRow("empty") << "" << 700 << "'' is not a valid integer value.";
    }
    void fadeTime() {
        QFETCH(QString, text);
        QFETCH(int, stored);
        QFETCH(QString, report);
        // Player 0 starts with fade time 700. Player 1 holds hotkey A, which player 0 takes in
        // every row.
        Setup s("[panel0]\r\ncrossfade=700\r\n[panel1]\r\nhotkeycode=65\r\nhotkeycaption=A\r\n");
        const QString tone = s.fixture.writeTone("tone.wav");
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            // The fields are set directly: the file, the second output, hotkey A, and the row's
            // fade text.
            d.LabelFileNameL->setCaption(tone);
            d.ComboBoxDevice->setCurrentIndex(1);
            d.LabelHotKey->Tag = 65;
            d.LabelHotKey->setCaption("A");
            d.EditCrossfade->setText(text);
            // OK itself: the dialog opens with "Загрузить" focused, where Enter would
            // choose a file (the keys on the opened dialog are tested with every dialog).
            d.BitBtn1->click();
        }));
        QCOMPARE(QApplication::activeModalWidget(), nullptr); // released before the report
        QCOMPARE(s.player(0).LabelCrossFade->Tag, stored);
        QCOMPARE(s.fixture.reports.texts(), report.isEmpty() ? QStringList() : QStringList{report});
        // Output, stream and hotkey are in effect either way.
        QCOMPARE(s.player(0).LabelDevice->Tag, 1);
        // The hotkey has moved from player 1 to player 0 whatever the fade text was.
        QCOMPARE(s.player(0).PanelStatus->Tag, 65);
        QCOMPARE(s.player(1).PanelStatus->Tag, 0);
        BASS_ChannelPlay(s.handle(0), true);
        // The new stream plays on the second device and not on the first.
        QVERIFY(peak(s.fixture.pull(2, 4800)) > 0.4f);
        QCOMPARE(peak(s.fixture.pull(1, 4800)), 0.0f);
    }

    // The test sound plays on the output selected in the list, each press a copy of its
    // own, and goes on after the dialog has closed.
    void soundTestOverlapsOnTheSelectedOutput() {
        Setup s;
        std::vector<float> once, twice, afterClose;
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            // Selects the second output, which the test sound must use instead of the player's
            // output 0.
            d.ComboBoxDevice->setCurrentIndex(1);
            d.ButtonSoundTest->click();
            // The first output stays silent.
            QCOMPARE(peak(s.fixture.pull(1, 2000)), 0.0f);
            once = s.fixture.pull(2, 2000);
            s.fixture.pull(2, 48000); // to the end of the test sound
            d.ButtonSoundTest->click();
            // Two presses in a row start two copies that mix, so each sample is twice the single
            // one, within 1e-4.
            d.ButtonSoundTest->click();
            twice = s.fixture.pull(2, 2000);
            s.fixture.pull(2, 48000);
            // A third copy, then Cancel. The sound must go on after the dialog has closed and
            // match a single press.
            d.ButtonSoundTest->click();
            d.BitBtn2->click();
        }));
        afterClose = s.fixture.pull(2, 2000);
        QVERIFY(peak(once) > 0.1f);
        QCOMPARE(twice.size(), once.size());
        for (std::size_t i = 0; i < once.size(); ++i)
            QVERIFY(std::abs(twice[i] - 2 * once[i]) < 1e-4f);
        QVERIFY(afterClose == once);
    }

    // With no sound device the list is empty, the test button does nothing, and OK keeps
    // the player's file and output without a stream.
    void withoutSoundDeviceOkKeepsTheFileWithoutStream() {
        // No devices at all, while the session still names output 0.
        Setup s("[panel0]\r\ndeviceid=0\r\n", {});
        const QString tone = s.fixture.writeTone("tone.wav");
        QVERIFY(s.open(0, [&](TFormSetup& d) {
            QCOMPARE(d.ComboBoxDevice->count(), 0);
            QCOMPARE(d.ComboBoxDevice->currentIndex(), -1);
            // The test button has no output to play on and must have no effect.
            d.ButtonSoundTest->click();
            d.LabelFileNameL->setCaption(tone);
            d.BitBtn1->click();
        }));
        QCOMPARE(s.player(0).LabelFileName->Caption(), tone);
        QCOMPARE(s.player(0).LabelDevice->Tag, 0);
        // No stream, but the file and output 0 are kept, and nothing is reported.
        QCOMPARE(s.handle(0), HSTREAM(0));
        QCOMPARE(s.fixture.reports.texts(), QStringList());
    }
};

QTEST_MAIN(SetupTest)
#include "setup_test.moc"
