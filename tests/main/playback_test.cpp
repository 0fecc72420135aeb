// Starting and stopping players: what plays (the samples a card receives), from where, at
// which volume and with which loop flag; the last started player and the fade factors.
#include "playback_deck.h"

#include <QSignalBlocker>
#include <QTest>

using rondelia::testing::Deck;
using rondelia::testing::decodeAll;
using rondelia::testing::PlayerSetup;
using rondelia::testing::plays;
using rondelia::testing::Signal;
using rondelia::testing::silent;

namespace {

bool loopFlag(HSTREAM stream) {
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(stream, &info);
    return (info.flags & BASS_SAMPLE_LOOP) != 0;
}

} // namespace

class PlaybackTest : public QObject {
    Q_OBJECT

private slots:
    // Play on a player that is playing or stalled: no restart, loop flag and volume not
    // applied again, and it does not become the last started.
    void playOnActivePlayerDoesNothing() {
        Deck deck(2);
        const QString tone = deck.writeTone("tone.wav", 2.0);
        const Signal source = decodeAll(tone.toStdString());
        deck.start({{tone}, {tone}});
        deck.form->PlaySound(0);
        QCOMPARE(deck.form->LastStarted, 0);
        QVERIFY(plays(deck.pull(0, 4800), source, 0, 1.0f));
        deck.form->PlaySound(1);
        QCOMPARE(deck.form->LastStarted, 1);

        // The widgets now differ from what the stream was given.
        BASS_ChannelSetAttributes(deck.stream(0), 0, 30, -101);
        {
            const QSignalBlocker blockLoop(deck.player(0).CheckBoxLoop);
            const QSignalBlocker blockFader(deck.player(0).TrackBar1);
            deck.player(0).CheckBoxLoop->setChecked(true);
            deck.player(0).TrackBar1->setValue(0);
        }
        deck.form->PlaySound(0);
        QCOMPARE(deck.form->LastStarted, 1);
        QVERIFY(!loopFlag(deck.stream(0)));
        deck.pull(0, 256); // the volume change ramps in
        QVERIFY(plays(deck.pull(0, 2400), source, 4800 + 256, 0.3f));

        deck.fixture.backend->unplug(2);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STALLED);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STALLED);
    }

    // Play after Stop starts from the first frame, at the fader's volume, with the loop
    // flag as the box shows it at that moment.
    void playAfterStopStartsFromTheBeginning_data() {
        QTest::addColumn<int>("fader");
        QTest::addColumn<bool>("looped");
        QTest::addRow("full volume, not looped") << 0 << false;
        QTest::addRow("fader at 40, looped") << 40 << true;
        QTest::addRow("fader at 75, not looped") << 75 << false;
        QTest::addRow("fader at 1, looped") << 1 << true;
    }
    void playAfterStopStartsFromTheBeginning() {
        QFETCH(int, fader);
        QFETCH(bool, looped);
        Deck deck(1);
        const QString tone = deck.writeTone("tone.wav", 0.5);
        const Signal source = decodeAll(tone.toStdString());
        deck.start({{tone, !looped, 50}});
        deck.form->PlaySound(0);
        deck.pull(0, 9600);
        deck.form->StopSound(0);
        QVERIFY(!silent(deck.pull(0, 480))); // a short fade-out, no click
        QVERIFY(silent(deck.pull(0, 480)));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);

        // Changed while stopped, behind the handlers' back: only the start applies them.
        BASS_ChannelSetAttributes(deck.stream(0), 0, 100 - 50, -101);
        {
            const QSignalBlocker blockLoop(deck.player(0).CheckBoxLoop);
            const QSignalBlocker blockFader(deck.player(0).TrackBar1);
            deck.player(0).CheckBoxLoop->setChecked(looped);
            deck.player(0).TrackBar1->setValue(fader);
        }
        deck.form->PlaySound(0);
        QCOMPARE(loopFlag(deck.stream(0)), looped);
        const float gain = float(100 - fader) / 100.0f;
        QVERIFY(plays(deck.pull(0, 24000), source, 0, gain)); // the whole file
        if (looped) {
            QVERIFY(plays(deck.pull(0, 4800), source, 0, gain)); // and again
            QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        } else {
            QVERIFY(silent(deck.pull(0, 4800)));
            QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        }
    }

    // A player stopped part-way through a fade keeps its faded volume while stopped, and
    // its next start plays at the fader's full volume.
    void stoppedDuringFadePlaysAtFullFaderVolume() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 20, 800}, {level}}, 2);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(8);
        QCOMPARE(deck.volumeHeard(0), 40);
        deck.form->StopSound(0);
        QCOMPARE(deck.slot(0).Fade, 1.0);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.form->PlaySound(0);
        QCOMPARE(deck.volumeHeard(0), 80);
        QCOMPARE(deck.form->LastStarted, 0);
    }

    // A player without a stream goes through every step: it becomes the last started, so
    // in a SOLO mode the player started before it fades out from the next tick.
    void playerWithoutStream() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level}, {QString()}}, 2);
        QCOMPARE(deck.stream(1), HSTREAM(0));
        deck.form->PlaySound(0);
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 1.0);
        deck.form->PlaySound(1);
        QCOMPARE(deck.form->LastStarted, 1);
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 0.95);
        QCOMPARE(deck.volumeHeard(0), 95);

        deck.slot(1).Fade = 0.25;
        deck.form->StopSound(1);
        QCOMPARE(deck.slot(1).Fade, 1.0);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
    }

    // Stop on a stopped player changes nothing but its fade factor.
    void stopOnStoppedPlayer() {
        Deck deck(1);
        const QString level = deck.writeLevel("level.wav", 1.0);
        deck.start({{level}});
        deck.form->LastStarted = 0;
        deck.slot(0).Fade = 0.5;
        deck.form->StopSound(0);
        QCOMPARE(deck.slot(0).Fade, 1.0);
        QCOMPARE(deck.form->LastStarted, 0);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.form->PlaySound(0); // and the stream still starts
        QCOMPARE(deck.volumeHeard(0), 100);
    }

    void stopAllSounds() {
        Deck deck(3);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, true}, {level, false}, {level, false}});
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.slot(0).Fade = 0.5;
        deck.slot(2).Fade = 0.1;
        deck.form->StopAllSounds();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(deck.activity(i), BASS_ACTIVE_STOPPED);
            QCOMPARE(deck.slot(i).Fade, 1.0);
            deck.pull(i, 480); // the short fade-out
            QVERIFY(silent(deck.pull(i, 480)));
        }
        QCOMPARE(deck.form->LastStarted, 1);
    }

    void stopAllSoundsWithoutPlayers() {
        Deck deck(1);
        deck.start({});
        QCOMPARE(deck.form->PanelCount, 0);
        deck.form->StopAllSounds();
        deck.tick();
    }

    // The panel's buttons start and stop their own player.
    void buttonsPlayAndStop() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level}, {level, false, 60}});
        QTest::mouseClick(deck.player(1).ButtonPlay, Qt::LeftButton);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.volumeHeard(1), 40);
        deck.slot(1).Fade = 0.5;
        QTest::mouseClick(deck.player(1).ButtonStop, Qt::LeftButton);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.slot(1).Fade, 1.0);
    }
};

QTEST_MAIN(PlaybackTest)
#include "playback_test.moc"
