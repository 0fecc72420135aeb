// The hotkey dispatch of the main window: keys reach it before any control, start and
// stop the players whose hotkey they are, and are consumed whatever they match.
#include "form_fixture.h"
#include "key_codes.h"
#include "parentsoundform.h"

#include <QDialog>
#include <QTest>
#include <QTimer>

using rondelia::testing::FormFixture;

namespace {

// Four players, each with a tone: 0 and 2 on F5, 1 on F6, 3 without a hotkey.
struct Hotkeys {
    FormFixture fixture;
    TForm1* form = nullptr;

    Hotkeys() {
        QByteArray ini = "[common]\r\npanels=4\r\n";
        const char* keys[] = {"hotkeycode=116\r\nhotkeycaption=F5",
                              "hotkeycode=117\r\nhotkeycaption=F6",
                              "hotkeycode=116\r\nhotkeycaption=F5", "hotkeycode=0"};
        for (int i = 0; i < 4; ++i) {
            const QString tone = fixture.writeTone(QStringLiteral("tone%1.wav").arg(i), 2.0);
            ini += "[panel" + QByteArray::number(i) + "]\r\nwavfile=" + tone.toUtf8() + "\r\n" +
                   keys[i] + "\r\n";
        }
        fixture.writeFile("setup.ini", ini);
        form = fixture.start();
        form->show();
    }
    QList<bool> playing() const {
        QList<bool> result;
        for (const TChannelSlot& slot : form->Channels)
            result << (BASS_ChannelIsActive(slot.Handle) == BASS_ACTIVE_PLAYING);
        return result;
    }
    // A key as the operator presses it: aimed at a control inside a player.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(form->Players[1]->CheckBoxLoop, key, modifiers);
    }
};

} // namespace

class HotkeysTest : public QObject {
    Q_OBJECT

private slots:
    void startsEveryMatchingPlayer_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addRow("alone") << Qt::KeyboardModifiers();
        QTest::addRow("Alt") << Qt::KeyboardModifiers(Qt::AltModifier);
    }
    void startsEveryMatchingPlayer() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Hotkeys h;
        h.press(Qt::Key_F5, modifiers);
        QCOMPARE(h.playing(), QList<bool>({true, false, true, false}));
        // Both started together; the last one in index order is the last started.
        QCOMPARE(h.form->LastStarted, 2);
    }

    // Pressed again (or held), a hotkey leaves its playing player where it is.
    void playingPlayerIsNotRestarted() {
        Hotkeys h;
        h.press(Qt::Key_F5);
        h.fixture.pull(1, 48000);
        const QWORD position = BASS_ChannelGetPosition(h.form->Channels[0].Handle);
        QVERIFY(position > 0);
        h.press(Qt::Key_F5);
        QCOMPARE(BASS_ChannelGetPosition(h.form->Channels[0].Handle), position);
    }

    void stopsWithShiftOrCtrl_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::addRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::addRow("Ctrl+Shift") << (Qt::ShiftModifier | Qt::ControlModifier);
        QTest::addRow("Ctrl+Alt") << (Qt::AltModifier | Qt::ControlModifier);
    }
    void stopsWithShiftOrCtrl() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Hotkeys h;
        h.press(Qt::Key_F5);
        h.press(Qt::Key_F6);
        h.press(Qt::Key_F5, modifiers);
        QCOMPARE(h.playing(), QList<bool>({false, true, false, false}));
    }

    void shiftEscStopsAllAndResetsFades() {
        Hotkeys h;
        h.press(Qt::Key_F5);
        h.press(Qt::Key_F6);
        h.form->Channels[0].Fade = 0.5;
        h.form->Channels[3].Fade = 0.25;
        h.press(Qt::Key_Escape);
        QCOMPARE(h.playing(), QList<bool>({true, true, true, false})); // Esc alone: nothing
        h.press(Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(h.playing(), QList<bool>({false, false, false, false}));
        for (const TChannelSlot& slot : h.form->Channels) QCOMPARE(slot.Fade, 1.0);
    }

    // Every key is the dispatch's: the control it was aimed at never sees it, and a key
    // that no player has, or one without any code, starts nobody.
    void everyKeyIsConsumed() {
        Hotkeys h;
        QCheckBox* loop = h.form->Players[1]->CheckBoxLoop;
        loop->setFocus();
        h.press(Qt::Key_Space);
        h.press(Qt::Key_Q);
        h.press(Qt::Key_LaunchMail); // no virtual-key code: must not mean "no hotkey"
        QVERIFY(!loop->isChecked());
        QCOMPARE(h.playing(), QList<bool>({false, false, false, false}));
        QTest::keyClick(h.form->Players[2]->ButtonPlay, Qt::Key_Space);
        QCOMPARE(h.playing(), QList<bool>({false, false, false, false}));
    }

    // Only a focused push button takes Enter, and only with no modifier held. On any other
    // control (a looped cart's box must not flip on air), or with a modifier, Enter is a
    // key for the dispatch like the others, which player 1 has here.
    void enterPressesOnlyAFocusedPushButton_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QList<bool>>("playing");
        const Qt::KeyboardModifiers none, keypad(Qt::KeypadModifier);
        const QList<bool> pressed{true, false, false, false}, dispatched{false, true, false, false},
            neither{false, false, false, false}; // Shift or Ctrl: the dispatch stops player 1
        const auto with = [](Qt::KeyboardModifier m) { return Qt::KeyboardModifiers(m); };
        QTest::addRow("Play, Enter") << "play" << Qt::Key_Return << none << pressed;
        QTest::addRow("Play, keypad Enter") << "play" << Qt::Key_Enter << keypad << pressed;
        QTest::addRow("Play, Shift+Enter")
            << "play" << Qt::Key_Return << with(Qt::ShiftModifier) << neither;
        QTest::addRow("Play, Ctrl+Enter")
            << "play" << Qt::Key_Return << with(Qt::ControlModifier) << neither;
        QTest::addRow("Play, Alt+Enter")
            << "play" << Qt::Key_Return << with(Qt::AltModifier) << dispatched;
        QTest::addRow("Play, logo key+Enter")
            << "play" << Qt::Key_Return << with(Qt::MetaModifier) << dispatched;
        QTest::addRow("Play, Shift+keypad Enter")
            << "play" << Qt::Key_Enter << (keypad | Qt::ShiftModifier) << neither;
        QTest::addRow("Loop, Enter") << "loop" << Qt::Key_Return << none << dispatched;
        QTest::addRow("Loop, keypad Enter") << "loop" << Qt::Key_Enter << keypad << dispatched;
        QTest::addRow("fader, Enter") << "fader" << Qt::Key_Return << none << dispatched;
    }
    void enterPressesOnlyAFocusedPushButton() {
        QFETCH(QString, control);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QList<bool>, playing);
        Hotkeys h;
        h.form->Players[1]->PanelStatus->Tag = rondelia::platform::vk::Return;
        TFormOneSound& first = *h.form->Players[0];
        QWidget* target = control == "play"   ? static_cast<QWidget*>(first.ButtonPlay)
                          : control == "loop" ? static_cast<QWidget*>(first.CheckBoxLoop)
                                              : static_cast<QWidget*>(first.TrackBar1);
        h.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.form));
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, key, modifiers);
        QCOMPARE(h.playing(), playing);
        QVERIFY(!first.CheckBoxLoop->isChecked());
        QCOMPARE(first.TrackBar1->value(), 0);
    }

    // While any modal window is open the hotkeys do nothing.
    void noHotkeyWhileAModalWindowIsOpen() {
        Hotkeys h;
        QDialog modal(h.form);
        QList<bool> whileOpen;
        QTimer::singleShot(10, [&] {
            h.press(Qt::Key_F5);
            whileOpen = h.playing();
            modal.reject();
        });
        modal.exec();
        QCOMPARE(whileOpen, QList<bool>({false, false, false, false}));
        h.press(Qt::Key_F5);
        QCOMPARE(h.playing(), QList<bool>({true, false, true, false}));
    }
};

QTEST_MAIN(HotkeysTest)
#include "hotkeys_test.moc"
