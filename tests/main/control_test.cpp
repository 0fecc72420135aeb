// The window driven from outside by OSC: a client on this machine starts, stops, toggles
// and sets the fader of players, which are heard on the virtual cards; subscribers hear
// back what the lights and counters show; refused senders and broken packets change
// nothing; the settings dialog; and setup.ini and sessions stay exactly as they were.
#include "control_dialog.h"
#include "control_dialog_waiter.h"
#include "control_hub.h"
#include "osc_test_client.h"
#include "playback_deck.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>

using rondelia::control::OscCounters;
using rondelia::testing::Deck;
using rondelia::testing::decodeAll;
using rondelia::testing::freeUdpPort;
using rondelia::testing::OscTestClient;
using rondelia::testing::plays;
using rondelia::testing::RawUdpSender;
using rondelia::testing::Signal;
using rondelia::testing::silent;
using rondelia::testing::udpPortTaken;
using rondelia::testing::whenDialog;

namespace {

QByteArray controlIni(int port, bool remote = false, const char* allow = "") {
    return "[osc]\r\nenabled=1\r\nport=" + QByteArray::number(port) +
           "\r\nremote=" + QByteArray(remote ? "1" : "0") + "\r\nallow=" + allow + "\r\n";
}

// A tone and a level file, 2 s each, in a folder of their own.
struct AudioFiles {
    AudioFiles() {
        tone = QString::fromStdString(rondelia::testing::writeWav(
            dir, "tone.wav", rondelia::testing::makeTone(48000, 2, 96000, 440.0, 0.5)));
        level = QString::fromStdString(
            rondelia::testing::writeWav(dir, "level.wav", rondelia::testing::levelSignal(2.0)));
    }
    rondelia::testing::TempDir dir;
    QString tone;
    QString level;
};

// Two players on cards of their own, the tone and the level file, both stopped, and OSC
// as control.ini says.
struct Remote {
    explicit Remote(const QByteArray& ini, int soloMode = 0,
                    std::shared_ptr<const AudioFiles> audio = std::make_shared<AudioFiles>())
        : files(std::move(audio)) {
        source = decodeAll(files->tone.toStdString());
        if (!ini.isEmpty()) deck.fixture.writeFile(QStringLiteral("control.ini"), ini);
        deck.start({{files->tone}, {files->level}}, soloMode);
    }

    OscCounters counters() const { return deck.form->control()->oscCounters(); }
    // Waits until the server has acted on `count` messages in all, then lets the window
    // carry out what they asked: the server queues a command before it counts it.
    bool acted(std::uint64_t count) const { return reached(&OscCounters::accepted, count); }
    bool received(std::uint64_t count) const { return reached(&OscCounters::received, count); }

    std::shared_ptr<const AudioFiles> files;
    Deck deck{2};
    Signal source;

private:
    bool reached(std::uint64_t OscCounters::*counter, std::uint64_t count) const {
        QElapsedTimer clock;
        clock.start();
        while (counters().*counter < count) {
            if (clock.elapsed() > 5000) return false;
            QTest::qWait(2);
        }
        QCoreApplication::processEvents();
        return true;
    }
};

} // namespace

class ControlTest : public QObject {
    Q_OBJECT

private slots:
    // The commands do what the keyboard does: start from the beginning, leave a playing
    // player alone, stop, toggle, move the fader, stop all.
    void commandsAreHeard() {
        Remote on(controlIni(freeUdpPort()));
        Deck& deck = on.deck;
        QVERIFY(deck.form->control()->oscListening());
        OscTestClient client(deck.form->control()->oscSettings().port);

        client.send("/rondelia/player/1/start");
        QVERIFY(on.acted(1));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.form->LastStarted, 0);
        QVERIFY(plays(deck.pull(0, 4800), on.source, 0, 1.0f));

        client.send("/rondelia/player/1/start"); // playing: left alone, no restart
        QVERIFY(on.acted(2));
        QVERIFY(plays(deck.pull(0, 2400), on.source, 4800, 1.0f));

        client.send("/rondelia/player/1/stop");
        QVERIFY(on.acted(3));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.pull(0, 480); // a short fade-out, no click
        QVERIFY(silent(deck.pull(0, 2400)));

        client.send("/rondelia/player/1/toggle");
        QVERIFY(on.acted(4));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        QVERIFY(plays(deck.pull(0, 2400), on.source, 0, 1.0f)); // from the beginning again
        client.send("/rondelia/player/1/toggle");
        QVERIFY(on.acted(5));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);

        client.send("/rondelia/player/2/start");
        client.sendInt("/rondelia/player/2/volume", 30);
        QVERIFY(on.acted(7));
        QCOMPARE(deck.player(1).TrackBar1->value(), 70); // the fader moves, as dragged
        QCOMPARE(deck.volumeHeard(1), 30);
        client.sendFloat("/rondelia/player/2/volume", 64.6f);
        QVERIFY(on.acted(8));
        QCOMPARE(deck.volumeHeard(1), 65);

        client.send("/rondelia/player/1/start");
        client.send("/rondelia/stopall");
        QVERIFY(on.acted(10));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
        QCOMPARE(on.counters().dropped(), std::uint64_t(0));
    }

    // A start from outside is a start as any other for the SOLO modes.
    void soloRulesApply() {
        Remote on(controlIni(freeUdpPort()), 2);
        Deck& deck = on.deck;
        OscTestClient client(deck.form->control()->oscSettings().port);
        client.send("/rondelia/player/2/start");
        QVERIFY(on.acted(1));
        client.send("/rondelia/player/1/start");
        QVERIFY(on.acted(2));
        QCOMPARE(deck.form->LastStarted, 0);
        deck.tick();
        QVERIFY(deck.slot(1).Fade < 1.0);
        QCOMPARE(deck.slot(0).Fade, 1.0);
    }

    // A subscriber hears where things stand, then every change of a light or a counter.
    void subscriberHearsLightsAndCounters() {
        Remote on(controlIni(freeUdpPort()));
        Deck& deck = on.deck;
        deck.tick(); // the lights and counters as the first tick shows them
        OscTestClient client(deck.form->control()->oscSettings().port);
        client.send("/rondelia/subscribe");
        QVERIFY(client.receiveUntil([](const auto& got) { return got.size() >= 4; }));
        QCOMPARE(client.last("/rondelia/player/1/state"), std::string("stopped"));
        QCOMPARE(client.last("/rondelia/player/1/time"), std::string("00:02"));
        QCOMPARE(client.last("/rondelia/player/2/state"), std::string("stopped"));

        client.received.clear();
        client.send("/rondelia/player/1/start");
        QVERIFY(on.acted(2));
        deck.tick();
        QVERIFY(client.receiveUntil([](const auto& got) { return !got.empty(); }));
        QCOMPARE(client.received[0].address, std::string("/rondelia/player/1/state"));
        QCOMPARE(client.received[0].text, std::string("playing"));

        deck.play(0, 0.5); // 1.5 s left: the counter shows 00:01
        deck.tick();
        QVERIFY(client.receiveUntil(
            [](const auto& got) { return got.back().address == "/rondelia/player/1/time"; }));
        QCOMPARE(client.last("/rondelia/player/1/time"), std::string("00:01"));

        client.send("/rondelia/player/1/stop");
        QVERIFY(on.acted(3));
        deck.tick();
        QVERIFY(client.receiveUntil([](const auto& got) {
            return got.back().address == "/rondelia/player/1/time" && got.back().text == "00:02";
        }));
        QCOMPARE(client.last("/rondelia/player/1/state"), std::string("stopped"));
        QVERIFY(!client.got("/rondelia/player/2/state", "playing"));
    }

    // Only 127.0.0.1 allowed: a sender on 127.0.0.2 is dropped and counted, and the
    // player does not start.
    void refusedSenderStartsNothing() {
        Remote on(controlIni(freeUdpPort(), true, "127.0.0.1"));
        Deck& deck = on.deck;
        const RawUdpSender stranger("127.0.0.2");
        stranger.send(deck.form->control()->oscSettings().port, "/rondelia/player/1/start");
        stranger.send(deck.form->control()->oscSettings().port, "/rondelia/stopall");
        QVERIFY(on.received(2));
        QCOMPARE(on.counters().refused, std::uint64_t(2));
        QCOMPARE(on.counters().accepted, std::uint64_t(0));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.form->LastStarted, deck.form->PanelCount);

        const RawUdpSender local("127.0.0.1");
        local.send(deck.form->control()->oscSettings().port, "/rondelia/player/1/start");
        QVERIFY(on.acted(1));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
    }

    // Packets that are not OSC, or ask for what does not exist, leave every player, fader
    // and fade factor as it was.
    void brokenPacketsChangeNothing() {
        Remote on(controlIni(freeUdpPort()));
        Deck& deck = on.deck;
        deck.form->PlaySound(1);
        const int port = deck.form->control()->oscSettings().port;
        const RawUdpSender sender("127.0.0.1");
        auto truncated = RawUdpSender::encode("/rondelia/player/1/volume", {0});
        truncated.resize(truncated.size() - 4);
        const std::vector<std::vector<std::uint8_t>> packets = {
            {},
            {'/', 'r', 'o', 'n'},
            truncated,
            RawUdpSender::encode("/rondelia/player/3/start"),
            RawUdpSender::encode("/rondelia/player/0/stop"),
            RawUdpSender::encode("/rondelia/player/2/volume", {-5}),
            RawUdpSender::encode("/rondelia/player/2/volume", {1000}),
            RawUdpSender::encode("/rondelia/player/1/start", {1, 2}),
            RawUdpSender::encode("/rondelia/stop"),
        };
        for (const auto& packet : packets) sender.sendBytes(port, packet);
        QVERIFY(on.received(packets.size()));
        QCOMPARE(on.counters().dropped(), std::uint64_t(packets.size()));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.form->LastStarted, 1);
        QCOMPARE(deck.player(1).TrackBar1->value(), 0);
        QCOMPARE(deck.volumeHeard(1), 100);
    }

    // Whatever goes on by OSC, setup.ini and sessions come out byte for byte as they do
    // without it, and control.ini is not rewritten when nothing changed.
    void settingsFilesUnchanged() {
        const auto files = std::make_shared<const AudioFiles>();
        const auto written = [&files](const QByteArray& ini, QByteArray& control) {
            Remote on(ini, 0, files);
            Deck& deck = on.deck;
            if (deck.form->control()->oscListening()) {
                OscTestClient client(deck.form->control()->oscSettings().port);
                client.send("/rondelia/subscribe");
                client.send("/rondelia/state");
                client.send("/rondelia/player/1/start");
                client.send("/rondelia/player/1/stop");
                client.send("/rondelia/unsubscribe");
                on.acted(5);
                deck.tick();
            } else {
                deck.form->PlaySound(0);
                deck.form->StopSound(0);
                deck.tick();
            }
            deck.form->IniWrite(deck.fixture.path(QStringLiteral("session.wpg")));
            deck.form->FormClose(); // writes setup.ini
            control = deck.fixture.readFile(QStringLiteral("control.ini"));
            return deck.fixture.readFile(QStringLiteral("setup.ini")) + "\n--\n" +
                   deck.fixture.readFile(QStringLiteral("session.wpg"));
        };
        QByteArray noControl;
        QByteArray control;
        const QByteArray ini = controlIni(freeUdpPort()) + "; by hand\r\n";
        const QByteArray without = written({}, noControl);
        const QByteArray with = written(ini, control);
        QVERIFY(without.contains("[panel1]"));
        QCOMPARE(with, without);
        QVERIFY(noControl.isEmpty()); // nothing made when nobody asked
        QCOMPARE(control, ini);
    }

    // "Пульт" is the last item of the menu bar, a command of its own.
    void menuItemAtTheRightEnd() {
        Deck deck(1);
        deck.start({{}});
        const QList<QAction*> items = deck.form->MainMenu1->actions();
        QVERIFY(!items.isEmpty());
        QCOMPARE(items.back(), deck.form->Control1);
        QCOMPARE(items.back()->text(), QStringLiteral("Пульт"));
        QCOMPARE(items.back()->menu(), nullptr);
        QCOMPARE(items[0]->text(), QStringLiteral("Файл"));
        QCOMPARE(items[1]->text(), QStringLiteral("Вид"));
        QCOMPARE(items[2]->text(), QStringLiteral("Режим Solo"));
        QCOMPARE(items[3], deck.form->About1);
    }

    // The dialog turns OSC on and off at once and writes control.ini only when it
    // changed; Cancel changes nothing; a bad address keeps the dialog open.
    void dialog() {
        Deck deck(1);
        deck.start({{}});
        const QString controlIni = deck.fixture.path(QStringLiteral("control.ini"));
        const int port = freeUdpPort();
        QVERIFY(!deck.form->control()->oscListening());

        whenDialog([](TFormControl* dialog) {
            dialog->CheckBoxOsc->setChecked(true);
            dialog->reject();
        });
        deck.form->Control1->trigger();
        QVERIFY(!deck.form->control()->oscListening());
        QVERIFY(deck.fixture.readFile(QStringLiteral("control.ini")).isNull());

        bool stayedOpen = false;
        whenDialog([&stayedOpen, port](TFormControl* dialog) {
            QVERIFY(!dialog->SpinEditPort->isEnabled());
            dialog->CheckBoxOsc->setChecked(true);
            dialog->SpinEditPort->setValue(port);
            dialog->CheckBoxRemote->setChecked(true);
            QVERIFY(dialog->EditAllow->isEnabled());
            dialog->EditAllow->setText(QStringLiteral("10.0.0.7, router"));
            dialog->Buttons->button(QDialogButtonBox::Ok)->click();
            stayedOpen = dialog->isVisible();
            dialog->EditAllow->setText(QStringLiteral("10.0.0.7 , 10.0.0.8"));
            dialog->Buttons->button(QDialogButtonBox::Ok)->click();
        });
        deck.form->Control1->trigger();
        QVERIFY(stayedOpen);
        QCOMPARE(deck.fixture.boxes.calls().size(), qsizetype(1));
        QVERIFY(deck.fixture.boxes.calls()[0].text.contains(QStringLiteral("router")));
        QVERIFY(deck.form->control()->oscListening());
        QVERIFY(udpPortTaken(port));
        const auto settings = rondelia::control::readControlSettings(controlIni).osc;
        QVERIFY(settings.enabled);
        QVERIFY(settings.remote);
        QCOMPARE(settings.port, port);
        QCOMPARE(settings.allow, (QStringList{"10.0.0.7", "10.0.0.8"}));

        const QByteArray before = deck.fixture.readFile(QStringLiteral("control.ini"));
        whenDialog([](TFormControl* dialog) {
            QVERIFY(dialog->LabelStatus->text().contains(QStringLiteral("всех адресах")));
            dialog->accept(); // nothing changed
        });
        deck.form->Control1->trigger();
        QCOMPARE(deck.fixture.readFile(QStringLiteral("control.ini")), before);

        whenDialog([](TFormControl* dialog) {
            dialog->CheckBoxOsc->setChecked(false);
            dialog->accept();
        });
        deck.form->Control1->trigger();
        QVERIFY(!deck.form->control()->oscListening());
        QVERIFY(!rondelia::control::readControlSettings(controlIni).osc.enabled);
        QVERIFY(!udpPortTaken(port));
    }

    // A port that another program holds is said once the window is up; the players work.
    void portTakenAtStart() {
        const int port = freeUdpPort();
        rondelia::control::OscServer holder([](const rondelia::control::Command&) {}, 1);
        rondelia::control::OscSettings settings;
        settings.enabled = true;
        settings.port = port;
        QCOMPARE(holder.start(settings), std::string());
        Remote on(controlIni(port));
        QVERIFY(!on.deck.form->control()->oscListening());
        QTRY_COMPARE(on.deck.fixture.boxes.calls().size(), qsizetype(1));
        QVERIFY(on.deck.fixture.boxes.calls()[0].text.contains(QString::number(port)));
        on.deck.form->PlaySound(0);
        QCOMPARE(on.deck.activity(0), BASS_ACTIVE_PLAYING);
    }
};

QTEST_MAIN(ControlTest)
#include "control_test.moc"
