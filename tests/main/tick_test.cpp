// The monitor tick: fade timing in the SOLO modes, the status light and the counter, on
// real files through virtual sound cards; every tick is made by the test.
#include "playback_deck.h"

#include <QPalette>
#include <QTest>

#include <sndfile.h>

#include <climits>

using rondelia::testing::Deck;
using rondelia::testing::PlayerSetup;

namespace {

QColor ink(const TFormOneSound& player) {
    return player.LabelTime->palette().color(QPalette::WindowText);
}

// A long mono file that costs little: 8-bit samples at 1000 Hz, written in pieces.
QString writeLongFile(const Deck& deck, const QString& name, int seconds) {
    QString path = deck.fixture.path(name);
    SF_INFO info{};
    info.samplerate = 1000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    if (file == nullptr) qFatal("cannot write %s", qPrintable(path));
    const std::vector<short> second(1000, 0);
    for (int s = 0; s < seconds; ++s)
        sf_write_short(file, second.data(), sf_count_t(second.size()));
    sf_close(file);
    return path;
}

} // namespace

class TickTest : public QObject {
    Q_OBJECT

private slots:
    // A fading player loses interval / fade time of its factor on each tick, plays at
    // (100 - position) x factor truncated, and stops on the first tick at which the factor
    // is no longer above 0; that tick already shows it stopped, with its whole length.
    void fadeTiming_data() {
        QTest::addColumn<int>("fadeTimeMs");
        QTest::addColumn<int>("fader");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("stopTick");
        QTest::addColumn<int>("volumeAfterFirstTick"); // -1: stopped on the first
        QTest::addRow("1000 ms") << 1000 << 0 << 50 << 20 << 95;
        QTest::addRow("100 ms: one tick at half volume, truncated") << 100 << 1 << 50 << 2 << 49;
        QTest::addRow("interval read from the timer") << 200 << 0 << 100 << 2 << 50;
        QTest::addRow("1 ms") << 1 << 0 << 50 << 1 << -1;
        QTest::addRow("0 ms stops at once") << 0 << 0 << 50 << 1 << -1;
        QTest::addRow("negative stops at once") << -500 << 0 << 50 << 1 << -1;
        QTest::addRow("most negative") << INT_MIN << 30 << 50 << 1 << -1;
    }
    void fadeTiming() {
        QFETCH(int, fadeTimeMs);
        QFETCH(int, fader);
        QFETCH(int, intervalMs);
        QFETCH(int, stopTick);
        QFETCH(int, volumeAfterFirstTick);
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, fader, fadeTimeMs}, {level}}, 2);
        deck.form->Timer1->setInterval(intervalMs);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1); // the last started: player 0 fades out
        QCOMPARE(deck.volumeHeard(0), 100 - fader);
        int volume = 100 - fader;
        for (int tick = 1; tick < stopTick; ++tick) {
            deck.tick();
            const int now = deck.volumeHeard(0);
            QVERIFY2(now <= volume && now < 100 - fader, qPrintable(QString::number(tick)));
            if (tick == 1) QCOMPARE(now, volumeAfterFirstTick);
            volume = now;
            QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
            QCOMPARE(deck.player(0).PanelStatus->Color(), QColor(Qt::yellow));
            QVERIFY(deck.slot(0).Fade < 1.0);
        }
        deck.tick();
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.slot(0).Fade, 1.0);
        QCOMPARE(deck.player(0).PanelStatus->Color(), QColor(0, 255, 0));
        QCOMPARE(deck.player(0).LabelTime->text(), QStringLiteral("00:03"));
        QCOMPARE(deck.volumeHeard(0), 0);
        // The last started plays on untouched.
        QCOMPARE(deck.slot(1).Fade, 1.0);
        QCOMPARE(deck.volumeHeard(1), 100);
    }

    // Fading players in one tick: each over its own fade time, not the started one's.
    void eachPlayerFadesOverItsOwnTime() {
        Deck deck(4);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 0, 100},
                    {level, true, 0, 800},
                    {level, false, 0, 1000},
                    {level, false, 0, 50}},
                   2);
        for (int i = 0; i < 4; ++i) deck.form->PlaySound(i);
        QList<int> stoppedOn(3, 0);
        for (int tick = 1; tick <= 25; ++tick) {
            deck.tick();
            for (int i = 0; i < 3; ++i)
                if (stoppedOn[i] == 0 && deck.activity(i) == BASS_ACTIVE_STOPPED)
                    stoppedOn[i] = tick;
        }
        QCOMPARE(stoppedOn, (QList<int>{2, 16, 20}));
        QCOMPARE(deck.activity(3), BASS_ACTIVE_PLAYING);
    }

    // A start while a fade runs: the fading player goes on from where it is, the player
    // started before begins from full volume.
    void thirdStartWhileFirstFades() {
        Deck deck(3);
        const QString level = deck.writeLevel("level.wav", 4.0);
        deck.start({{level, false, 0, 800}, {level, false, 0, 800}, {level, false, 0, 800}}, 2);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(4);
        QCOMPARE(deck.volumeHeard(0), 75);
        QCOMPARE(deck.volumeHeard(1), 100);
        deck.form->PlaySound(2);
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 0.6875);
        QCOMPARE(deck.slot(1).Fade, 0.9375);
        QCOMPARE(deck.volumeHeard(0), 68);
        QCOMPARE(deck.volumeHeard(1), 93);
        QCOMPARE(deck.volumeHeard(2), 100);
        deck.tick(10); // 15 ticks of its 16
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        deck.tick();
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.tick(3); // 15 ticks of player 1's 16
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        deck.tick();
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.activity(2), BASS_ACTIVE_PLAYING);
    }

    // The fader sets the full fader volume at once; the next tick applies the faded one.
    void faderMovedDuringFade() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 0, 800}, {level}}, 2);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(8);
        QCOMPARE(deck.volumeHeard(0), 50);
        deck.player(0).TrackBar1->setValue(20);
        QCOMPARE(deck.volumeHeard(0), 80);
        deck.tick();
        QCOMPARE(deck.volumeHeard(0), 35); // 80 x 7/16, truncated
    }

    // A stalled player is not faded: its factor goes back to 1.0, its light turns red.
    void stalledPlayerIsNotFaded() {
        Deck deck(2);
        const QString level = deck.writeLevel("level.wav", 3.0);
        deck.start({{level, false, 0, 800}, {level}}, 2);
        deck.form->PlaySound(0);
        deck.form->PlaySound(1);
        deck.tick(4);
        QCOMPARE(deck.slot(0).Fade, 0.75);
        deck.fixture.backend->unplug(1);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STALLED);
        deck.tick();
        QCOMPARE(deck.slot(0).Fade, 1.0);
        QCOMPARE(deck.player(0).PanelStatus->Color(), QColor(Qt::red));
        QCOMPARE(deck.player(0).LabelTime->text(), QStringLiteral("00:00"));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STALLED); // not stopped by the tick
    }

    // What a player shows, by its stream's state and its time mode.
    void display_data() {
        QTest::addColumn<QString>("file");         // "none", "tone" (3 s), "minute" (61 s)
        QTest::addColumn<int>("timeMode");         // 0 remaining, other elapsed
        QTest::addColumn<double>("playedSeconds"); // -1: never started
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QString>("counter");
        const QColor red(255, 0, 0), yellow(255, 255, 0), lime(0, 255, 0);
        QTest::addRow("no stream, remaining") << "none" << 0 << -1.0 << red << "00:00";
        QTest::addRow("no stream, elapsed") << "none" << -1 << -1.0 << red << "00:00";
        QTest::addRow("no stream, started") << "none" << 0 << 0.0 << red << "00:00";
        QTest::addRow("stopped, remaining: whole length") << "tone" << 0 << -1.0 << lime << "00:03";
        QTest::addRow("stopped, elapsed") << "tone" << -1 << -1.0 << lime << "00:00";
        QTest::addRow("stopped, elapsed from a session value")
            << "tone" << 5 << -1.0 << lime << "00:00";
        QTest::addRow("played to its end") << "tone" << 0 << 3.5 << lime << "00:03";
        QTest::addRow("playing, 3.0 s left") << "tone" << 0 << 0.0 << yellow << "00:03";
        QTest::addRow("playing, 1.1 s left") << "tone" << 0 << 1.9 << yellow << "00:01";
        QTest::addRow("playing, 0.9 s left") << "tone" << 0 << 2.1 << yellow << "00:00";
        QTest::addRow("playing, 1.9 s elapsed") << "tone" << -1 << 1.9 << yellow << "00:01";
        QTest::addRow("playing, 59.9 s elapsed") << "minute" << -1 << 59.9 << yellow << "00:59";
        QTest::addRow("playing, 60 s elapsed") << "minute" << -1 << 60.0 << yellow << "01:00";
        QTest::addRow("playing, 61 s left") << "minute" << 0 << 0.0 << yellow << "01:01";
    }
    void display() {
        QFETCH(QString, file);
        QFETCH(int, timeMode);
        QFETCH(double, playedSeconds);
        QFETCH(QColor, light);
        QFETCH(QString, counter);
        Deck deck(1);
        // A low device rate keeps a minute of sound cheap to play through.
        const int rate = file == "minute" ? 8000 : 48000;
        QString path;
        if (file == "tone") path = deck.writeTone("tone.wav", 3.0);
        if (file == "minute") path = deck.writeLevel("minute.wav", 61.0, rate);
        deck.start({{path, false, 0, 1000, timeMode}}, 0, rate);
        if (playedSeconds >= 0) {
            deck.form->PlaySound(0);
            deck.play(0, playedSeconds, rate);
        }
        deck.tick();
        const TFormOneSound& p = deck.player(0);
        QCOMPARE(p.PanelStatus->Color(), light);
        QCOMPARE(p.LabelTime->text(), counter);
        QCOMPARE(ink(p), timeMode == 0 ? QColor(Qt::black) : QColor(Qt::red));
        // A click on the counter shows the other mode from the next tick on.
        p.LabelTime->OnMouseDown(Qt::LeftButton);
        deck.tick();
        QCOMPARE(ink(p), timeMode == 0 ? QColor(Qt::red) : QColor(Qt::black));
    }

    // The minutes have no upper limit.
    void longFileShowsHundredMinutes() {
        Deck deck(1);
        const QString path = writeLongFile(deck, "long.wav", 6000);
        deck.start({{path}});
        deck.tick();
        QCOMPARE(deck.player(0).PanelStatus->Color(), QColor(0, 255, 0));
        QCOMPARE(deck.player(0).LabelTime->text(), QStringLiteral("100:00"));
    }

    // A tick repaints a light or a counter only when what it shows changes.
    void unchangedDisplayIsNotRepainted() {
        Deck deck(2);
        const QString tone = deck.writeTone("tone.wav", 3.0);
        deck.start({{tone}, {tone, false, 0, 1000, -1}});
        deck.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(deck.form));
        deck.form->PlaySound(1);
        deck.tick();
        QCoreApplication::processEvents();

        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        for (int i = 0; i < 2; ++i) {
            deck.player(i).PanelStatus->installEventFilter(&counter);
            deck.player(i).LabelTime->installEventFilter(&counter);
        }
        // Stopped, and playing within one second: nothing that shows changes.
        for (int n = 0; n < 5; ++n) {
            deck.play(1, 0.1);
            deck.tick();
            QCoreApplication::processEvents();
        }
        QCOMPARE(counter.paints, 0);
        QCOMPARE(deck.player(1).LabelTime->text(), QStringLiteral("00:00"));
        // The counter that moves on is repainted.
        deck.play(1, 0.6);
        deck.tick();
        QCOMPARE(deck.player(1).LabelTime->text(), QStringLiteral("00:01"));
        QTRY_VERIFY(counter.paints > 0);
    }
};

QTEST_MAIN(TickTest)
#include "tick_test.moc"
