// The SOLO modes: the menu, its check marks and the caption, and which players fade out
// in each mode as the operator starts players, changes loop boxes and switches modes.
#include "playback_deck.h"

#include <QTest>

using rondelia::platform::TMenuItem;
using rondelia::testing::Deck;
using rondelia::testing::PlayerSetup;

namespace {

const QString caption0 = QStringLiteral("Ронделия / Режим SOLO выключен");
const QString caption1 =
    QStringLiteral("Ронделия / Режим SOLO включен, исключая закольцованные семплы.");
const QString caption2 =
    QStringLiteral("Ронделия / Режим SOLO включен, включая закольцованные семплы.");

// The names of the checked mode items.
QStringList checkedItems(const TForm1& form) {
    QStringList names;
    for (const TMenuItem* item : {form.SoloOff, form.SoloWithoutLooped, form.SoloWithLooped})
        if (item->isChecked()) names << item->objectName();
    return names;
}

} // namespace

class SoloTest : public QObject {
    Q_OBJECT

private slots:
    void menuItems() {
        Deck deck(1);
        deck.start({{}});
        const TForm1& form = *deck.form;
        QCOMPARE(form.ModeMenu->title(), QStringLiteral("Режим Solo"));
        const QList<TMenuItem*> items{form.SoloOff, form.SoloWithoutLooped, form.SoloWithLooped};
        const QStringList captions{
            QStringLiteral("Режим SOLO выключен"),
            QStringLiteral("Режим SOLO включен, исключая закольцованные семплы"),
            QStringLiteral("Режим SOLO включен, включая закольцованные семплы")};
        for (int tag = 0; tag < 3; ++tag) {
            QCOMPARE(items[tag]->Tag, tag);
            QCOMPARE(items[tag]->text(), captions[tag]);
            QCOMPARE(form.ModeMenu->actions().indexOf(items[tag]), tag);
        }
        QVERIFY(form.ModeMenu->actions().at(3)->isSeparator());
    }

    // The mode a session holds: check marks, caption and the last started player.
    void modeFromSession_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("caption");
        QTest::addRow("off") << 0 << QStringList{"SoloOff"} << caption0;
        QTest::addRow("without looped") << 1 << QStringList{"SoloWithoutLooped"} << caption1;
        QTest::addRow("with looped") << 2 << QStringList{"SoloWithLooped"} << caption2;
        QTest::addRow("unknown 3") << 3 << QStringList{} << "Ронделия / ";
        QTest::addRow("unknown -1") << -1 << QStringList{} << "Ронделия / ";
    }
    void modeFromSession() {
        QFETCH(int, mode);
        QFETCH(QStringList, checked);
        QFETCH(QString, caption);
        Deck deck(2);
        deck.start({{}, {}}, mode);
        QCOMPARE(deck.form->SoloMode, mode);
        QCOMPARE(checkedItems(*deck.form), checked);
        QCOMPARE(deck.form->windowTitle(), caption);
        QCOMPARE(deck.form->LastStarted, 2);

        // A session load sets them again, and nobody counts as started last.
        const QString session = deck.fixture.path("other.wpg");
        deck.fixture.writeFile("other.wpg", "[common]\r\nSoloMode=1\r\n");
        deck.form->LastStarted = 0;
        deck.form->IniRead(session);
        QCOMPARE(checkedItems(*deck.form), QStringList{"SoloWithoutLooped"});
        QCOMPARE(deck.form->windowTitle(), caption1);
        QCOMPARE(deck.form->LastStarted, 2);

        // The value goes back to the file as it was read.
        deck.form->SoloMode = mode;
        deck.form->IniWrite(session);
        QVERIFY(deck.fixture.readFile("other.wpg")
                    .contains("\r\nSoloMode=" + QByteArray::number(mode) + "\r\n"));
    }

    // Only SMC sets the check marks: choosing the mode in force keeps its mark, and every
    // choice makes nobody the last started.
    void menuChoosesMode() {
        Deck deck(2);
        deck.start({{}, {}});
        const QList<std::pair<TMenuItem*, QString>> choices{
            {deck.form->SoloWithLooped, caption2},
            {deck.form->SoloWithLooped, caption2},
            {deck.form->SoloWithoutLooped, caption1},
            {deck.form->SoloOff, caption0},
            {deck.form->SoloOff, caption0}};
        for (const auto& [item, caption] : choices) {
            deck.form->LastStarted = 1;
            item->trigger();
            QCOMPARE(deck.form->SoloMode, item->Tag);
            QCOMPARE(checkedItems(*deck.form), QStringList{item->objectName()});
            QCOMPARE(deck.form->windowTitle(), caption);
            QCOMPARE(deck.form->LastStarted, 2);
        }
    }

    // Player 0 plays, player 1 is started after it: who fades, by mode and loop box.
    void whoFades_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("looped");
        QTest::addColumn<bool>("fades");
        QTest::addRow("off") << 0 << false << false;
        QTest::addRow("off, looped") << 0 << true << false;
        QTest::addRow("without looped") << 1 << false << true;
        QTest::addRow("without looped, looped") << 1 << true << false;
        QTest::addRow("with looped") << 2 << false << true;
        QTest::addRow("with looped, looped") << 2 << true << true;
        QTest::addRow("unknown mode") << 7 << false << false;
    }
    void whoFades() {
        QFETCH(int, mode);
        QFETCH(bool, looped);
        QFETCH(bool, fades);
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        // The started player is looped: it still makes the others fade.
        deck.start({{level, looped, 0, 800}, {level, true, 0, 800}}, mode);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(4);
        QCOMPARE(deck.volumeHeard(0), fades ? 75 : 100);
        QCOMPARE(deck.slot(0).Fade, fades ? 0.75 : 1.0);
        QCOMPARE(deck.volumeHeard(1), 100);
        QCOMPARE(deck.slot(1).Fade, 1.0);
        deck.tick(12);
        QCOMPARE(deck.activity(0), fades ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
    }

    // Mode 1: unchecking Loop starts the fade on the next tick; checking it ends the fade
    // and leaves the player at the volume reached.
    void loopBoxDuringFade() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 4.0);
        deck.start({{level, true, 0, 800}, {level}}, 1);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(2);
        QCOMPARE(deck.volumeHeard(0), 100);
        deck.player(0).CheckBoxLoop->click();
        QCOMPARE(deck.volumeHeard(0), 100);
        deck.tick(4);
        QCOMPARE(deck.volumeHeard(0), 75);
        deck.player(0).CheckBoxLoop->click();
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 1.0);
        deck.tick(20);
        QCOMPARE(deck.volumeHeard(0), 75);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        // Unchecked again: a new fade, from the fader's volume.
        deck.player(0).CheckBoxLoop->click();
        deck.tick();
        QCOMPARE(deck.volumeHeard(0), 93); // 100 x 15/16, truncated
    }

    // Choosing a SOLO mode while players play makes nobody the last started: every player
    // that the mode covers fades, each over its own time.
    void choosingModeWhilePlaying() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 0, 100}, {level, true, 0, 800}});
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(3);
        QCOMPARE(deck.volumeHeard(0), 100);
        deck.form->SoloWithLooped->trigger();
        deck.tick();
        QCOMPARE(deck.volumeHeard(0), 50);
        QCOMPARE(deck.volumeHeard(1), 93);
        deck.tick();
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.tick(14);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
    }

    // Switching SOLO off ends every fade; the players play on at the volume reached.
    void switchingOffEndsFades() {
        Deck deck(3);
        const QString level = deck.writeLevel("level.wav", 4.0);
        deck.start({{level, false, 0, 800}, {level, true, 20, 800}, {level}}, 2);
        for (int i = 0; i < 3; ++i) deck.form->PlaySound(i);
        deck.tick(4);
        deck.form->SoloOff->trigger();
        deck.tick(30);
        QCOMPARE(deck.volumeHeard(0), 75);
        QCOMPARE(deck.volumeHeard(1), 60);
        QCOMPARE(deck.volumeHeard(2), 100);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(deck.slot(i).Fade, 1.0);
            QCOMPARE(deck.activity(i), BASS_ACTIVE_PLAYING);
        }
    }

    // Play on a player that is fading out: nothing happens, the fade goes on.
    void playOnFadingPlayer() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 0, 800}, {level}}, 1);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(4);
        deck.form->PlaySound(0);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.slot(0).Fade, 0.75);
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 0.6875);
        QCOMPARE(deck.volumeHeard(0), 68);
    }
};

QTEST_MAIN(SoloTest)
#include "solo_test.moc"
