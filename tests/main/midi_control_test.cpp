// The window driven by a MIDI controller: a client on a JACK server of the test's own
// connects to the program's "Rondelia" ports and presses pads; the mapped players are heard
// on the virtual cards, the pads' lights come back, learning in the dialog maps a new pad,
// a chosen port is connected when it appears and again when it comes back, a missing MIDI
// system is said in the dialog while the players work on, and setup.ini and sessions stay
// exactly as they were.
#include "control_dialog.h"
#include "control_dialog_waiter.h"
#include "control_hub.h"
#include "jack_midi_output.h"
#include "jack_server.h"
#include "midi_test_client.h"
#include "playback_deck.h"

#include <QApplication>
#include <QTest>

#include <RtMidi.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using rondelia::control::MidiCounters;
using rondelia::testing::Deck;
using rondelia::testing::decodeAll;
using rondelia::testing::JackServer;
using rondelia::testing::MidiBytes;
using rondelia::testing::MidiTestClient;
using rondelia::testing::plays;
using rondelia::testing::Signal;
using rondelia::testing::silent;
using rondelia::testing::whenDialog;

namespace {

QByteArray midiIni(const QByteArray& keys) {
    return "[midi]\r\nenabled=1\r\napi=jack\r\n" + keys;
}

// A private JACK server, two players (a tone and a level file, 2 s each) on cards of their
// own, and MIDI as control.ini says.
struct MidiRemote {
    explicit MidiRemote(const QByteArray& ini) {
        if (!server.running()) return;
        server.useForClients();
        tone = QString::fromStdString(rondelia::testing::writeWav(
            files, "tone.wav", rondelia::testing::makeTone(48000, 2, 96000, 440.0, 0.5)));
        const QString level = QString::fromStdString(
            rondelia::testing::writeWav(files, "level.wav", rondelia::testing::levelSignal(2.0)));
        source = decodeAll(tone.toStdString());
        if (!ini.isEmpty()) deck.fixture.writeFile(QStringLiteral("control.ini"), ini);
        deck.start({{tone}, {level}});
    }

    MidiCounters counters() const { return deck.form->control()->midiCounters(); }
    // Waits until the port has taken `count` messages in all (acted on or not), then lets
    // the window carry out what they asked: commands are queued before they are counted.
    bool handled(std::uint64_t count) const {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const MidiCounters now = counters();
            if (now.accepted + now.ignored >= count) break;
            if (clock.elapsed() > 5000) return false;
            QTest::qWait(2);
        }
        QCoreApplication::processEvents();
        return true;
    }

    JackServer server; // first in, last out: the program's clients close before it goes
    rondelia::testing::TempDir files;
    QString tone;
    Signal source;
    Deck deck{2};
};

#define REQUIRE_JACK(remote)                                                                       \
    do {                                                                                           \
        if (!JackServer::installed())                                                              \
            QSKIP("jackd is not installed (scripts/deps.sh test installs it)");                    \
        QVERIFY2((remote).server.running(), (remote).server.error().c_str());                      \
    } while (false)

} // namespace

class MidiControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!JackServer::installed()) QSKIP("jackd is not installed");
    }

    // Pads do what the keyboard does: start from the beginning, stop, toggle; a release
    // does nothing; a controller moves the fader.
    void padsAreHeard() {
        MidiRemote on(midiIni("player1=note:1:60:start, note:1:61:stop\r\n"
                              "player2=cc:2:20:toggle, cc:2:7:volume\r\n"));
        REQUIRE_JACK(on);
        Deck& deck = on.deck;
        QVERIFY(deck.form->control()->midiRunning());
        MidiTestClient pads;
        QVERIFY2(pads.connectToProgram(), pads.error().c_str());

        pads.note(1, 60, 100);
        QVERIFY(on.handled(1));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.form->LastStarted, 0);
        QVERIFY(plays(deck.pull(0, 4800), on.source, 0, 1.0f));

        pads.noteOff(1, 60);   // let go: nothing, and no restart
        pads.note(1, 60, 0);   // the same as a note-on at velocity 0
        pads.note(2, 60, 100); // another channel: not mapped
        QVERIFY(on.handled(4));
        QCOMPARE(on.counters().ignored, std::uint64_t(3));
        QVERIFY(plays(deck.pull(0, 2400), on.source, 4800, 1.0f));

        pads.note(1, 61, 1);
        QVERIFY(on.handled(5));
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        deck.pull(0, 480); // a short fade-out, no click
        QVERIFY(silent(deck.pull(0, 2400)));

        pads.controller(2, 20, 127);
        QVERIFY(on.handled(6));
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        pads.controller(2, 20, 0); // the button let go
        pads.controller(2, 7, 64);
        QVERIFY(on.handled(8));
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.player(1).TrackBar1->value(), 50); // the fader moves, as dragged
        QCOMPARE(deck.volumeHeard(1), 50);
        pads.controller(2, 20, 127);
        QVERIFY(on.handled(9));
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
        QCOMPARE(on.counters().accepted, std::uint64_t(5));
        QCOMPARE(on.counters().overflowed, std::uint64_t(0));
    }

    // Each state change of a mapped player lights its pad: a note-on on its note, 127
    // while it plays, 0 once it stops; a controller pad gets the same on its controller.
    void padsShowTheLights() {
        MidiRemote on(midiIni("player1=note:3:40:toggle\r\nplayer2=cc:1:21:start\r\n"));
        REQUIRE_JACK(on);
        Deck& deck = on.deck;
        MidiTestClient pads;
        QVERIFY2(pads.connectToProgram(), pads.error().c_str());

        pads.note(3, 40, 100);
        QVERIFY(on.handled(1));
        deck.tick();
        QVERIFY(pads.receivedEventually(MidiBytes{0x92, 40, 127}));

        pads.note(3, 40, 100);
        QVERIFY(on.handled(2));
        deck.tick();
        QVERIFY(pads.receivedEventually(MidiBytes{0x92, 40, 0}));

        pads.controller(1, 21, 127);
        QVERIFY(on.handled(3));
        deck.tick();
        QVERIFY(pads.receivedEventually(MidiBytes{0xB0, 21, 127}));
        // Player 1's pad was told nothing new meanwhile.
        const auto received = pads.received();
        QCOMPARE(std::count(received.begin(), received.end(), MidiBytes{0x92, 40, 127}), 1);
    }

    // Learning: player 2 chosen, "Обучить" pressed, the next pad pressed becomes player 2's
    // mapping (toggle); after OK the pad starts player 2, and control.ini says so.
    void learningMapsANewPad() {
        MidiRemote on(midiIni("player1=note:1:60:toggle\r\n"));
        REQUIRE_JACK(on);
        Deck& deck = on.deck;
        MidiTestClient pads;
        QVERIFY2(pads.connectToProgram(), pads.error().c_str());

        bool learned = false;
        whenDialog([&](TFormControl* dialog) {
            QVERIFY(dialog->CheckBoxMidi->isChecked());
            QCOMPARE(dialog->ComboBoxMidiSystem->currentText(), QStringLiteral("JACK"));
            QCOMPARE(dialog->ListMidi->topLevelItemCount(), 1);
            dialog->SpinEditMidiPlayer->setValue(2);
            QCOMPARE(dialog->ComboBoxMidiAction->currentText(), QStringLiteral("старт/стоп"));
            dialog->ButtonMidiLearn->click();
            QVERIFY(!dialog->ButtonMidiLearn->isEnabled());
            pads.noteOff(5, 62);  // a release is not learned
            pads.note(5, 62, 90); // this is
            pads.note(5, 63, 90); // and this one acts no more: learning is over
            QTRY_COMPARE(dialog->ListMidi->topLevelItemCount(), 2);
            QCOMPARE(dialog->ListMidi->topLevelItem(1)->text(0), QStringLiteral("2"));
            QCOMPARE(dialog->ListMidi->topLevelItem(1)->text(1),
                     QStringLiteral("нота 62, канал 5"));
            QVERIFY(dialog->ButtonMidiLearn->isEnabled());
            learned = true;
            dialog->Buttons->button(QDialogButtonBox::Ok)->click();
        });
        deck.form->Control1->trigger();
        QVERIFY(learned);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED); // the learned press did not act
        QVERIFY(deck.fixture.readFile(QStringLiteral("control.ini"))
                    .contains("player2=note:5:62:toggle"));

        const std::uint64_t before = on.counters().accepted + on.counters().ignored;
        pads.note(5, 62, 90);
        QVERIFY(on.handled(before + 1));
        QCOMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
    }

    // A port chosen in the dialog is connected once it appears, and again after it went
    // away and came back (a controller unplugged and plugged in again).
    void chosenPortIsFoundAgain() {
        MidiRemote on(midiIni("port=pads-out:out\r\nplayer1=note:1:60:toggle\r\n"));
        REQUIRE_JACK(on);
        Deck& deck = on.deck;
        QVERIFY(!deck.form->control()->midiChosenConnected());
        for (int round = 0; round < 2; ++round) {
            auto pads = std::make_unique<MidiTestClient>("pads");
            pads->openOwnPorts();
            // Looked for twice a second.
            QTRY_VERIFY_WITH_TIMEOUT(deck.form->control()->midiChosenConnected(), 5000);
            const std::uint64_t before = on.counters().accepted;
            pads->note(1, 60, 100);
            QTRY_COMPARE_WITH_TIMEOUT(on.counters().accepted, before + 1, 5000);
            QCoreApplication::processEvents();
            QCOMPARE(deck.activity(0), round == 0 ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED);
            pads.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!deck.form->control()->midiChosenConnected(), 5000);
        }
    }

    // setup.ini and sessions come out byte for byte as they do without MIDI, and
    // control.ini is not rewritten when nothing changed.
    void settingsFilesUnchanged() {
        const auto written = [](const QByteArray& ini, QByteArray& control) {
            MidiRemote on(ini);
            if (!on.server.running()) return QByteArray();
            Deck& deck = on.deck;
            if (deck.form->control()->midiRunning()) {
                MidiTestClient pads;
                if (pads.connectToProgram()) {
                    pads.note(1, 60, 100);
                    pads.note(1, 60, 100);
                    on.handled(2);
                }
            } else {
                deck.form->PlaySound(0);
                deck.form->StopSound(0);
            }
            deck.tick();
            deck.form->IniWrite(deck.fixture.path(QStringLiteral("session.wpg")));
            deck.form->FormClose(); // writes setup.ini
            control = deck.fixture.readFile(QStringLiteral("control.ini"));
            // Each run has files of its own: their folder is not what is compared.
            QByteArray both = deck.fixture.readFile(QStringLiteral("setup.ini")) + "\n--\n" +
                              deck.fixture.readFile(QStringLiteral("session.wpg"));
            return both.replace(on.files.path().c_str(), "FILES");
        };
        QByteArray noControl;
        QByteArray control;
        const QByteArray ini = midiIni("player1=note:1:60:toggle\r\n; by hand\r\n");
        const QByteArray without = written({}, noControl);
        const QByteArray with = written(ini, control);
        if (without.isEmpty()) QSKIP("no JACK server");
        QVERIFY(without.contains("[panel1]"));
        QCOMPARE(with, without);
        QVERIFY(noControl.isEmpty());
        QCOMPARE(control, ini);
    }

    // Without the chosen MIDI system the ports stay closed, the dialog says why, no box
    // greets the operator, and the players work.
    // The lights' output on JACK: messages reach a connected client in order, and the
    // output closes while the server runs its cycles and messages still wait for them (the
    // operator turning MIDI off in the middle of a show), a hundred times over, without
    // anything read after it is gone (the AddressSanitizer build checks that).
    void lightsOutputSendsInOrderAndClosesUnderTraffic() {
        if (!JackServer::installed()) QSKIP("jackd is not installed");
        JackServer server;
        QVERIFY2(server.running(), server.error().c_str());
        server.useForClients();
        struct Received {
            std::mutex lock;
            std::vector<MidiBytes> messages;
        } received;
        RtMidiIn receiver(RtMidi::UNIX_JACK, "lights-receiver");
        receiver.setCallback(
            [](double, std::vector<unsigned char>* message, void* user) {
                auto* into = static_cast<Received*>(user);
                if (message->size() != 3) return;
                const std::lock_guard guard(into->lock);
                into->messages.push_back({(*message)[0], (*message)[1], (*message)[2]});
            },
            &received);
        receiver.openVirtualPort("in");

        rondelia::control::JackMidiOutput::Failure failure;
        auto output = rondelia::control::JackMidiOutput::open("lights", "out", failure);
        QVERIFY2(output, failure.reason.c_str());
        QVERIFY(output->connectTo("lights-receiver:in"));
        const std::vector<MidiBytes> sent{{0x90, 60, 127}, {0x90, 61, 1}, {0xB1, 20, 64}};
        for (const MidiBytes& message : sent) QVERIFY(output->send(message.data(), 3));
        const std::uint8_t tooLong[4] = {0x90, 60, 127, 0};
        QVERIFY(!output->send(tooLong, 4));
        QTRY_COMPARE_WITH_TIMEOUT(
            ([&] {
                const std::lock_guard guard(received.lock);
                return received.messages;
            }()),
            sent, 5000);

        for (int round = 0; round < 100; ++round) {
            auto busy = rondelia::control::JackMidiOutput::open("lights", "out", failure);
            QVERIFY2(busy, failure.reason.c_str());
            busy->connectTo("lights-receiver:in");
            for (int i = 0; i < 64; ++i) busy->send(sent[std::size_t(i % 3)].data(), 3);
        }
        QCOMPARE(output->dropped(), 0u);
    }

    void missingSystemIsSaidInTheDialog_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("said");
        QTest::addRow("no ALSA sequencer") << QByteArray("[midi]\r\nenabled=1\r\napi=alsa\r\n")
                                           << QStringLiteral("нет секвенсора ALSA");
        QTest::addRow("no JACK server") << QByteArray("[midi]\r\nenabled=1\r\napi=jack\r\n")
                                        << QStringLiteral("сервер JACK не запущен");
    }
    void missingSystemIsSaidInTheDialog() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, said);
        if (ini.contains("alsa") && ::access("/dev/snd/seq", F_OK) == 0)
            QSKIP("this machine has an ALSA sequencer");
        // A server name nobody uses: no JACK server answers.
        qputenv("JACK_DEFAULT_SERVER", "rondelia-test-nobody");
        Deck deck(2);
        deck.fixture.writeFile(QStringLiteral("control.ini"), ini);
        deck.start({{deck.writeTone(QStringLiteral("tone.wav"), 1.0)}, {}});
        QVERIFY(!deck.form->control()->midiRunning());
        QTest::qWait(50);
        QCOMPARE(deck.fixture.boxes.calls().size(), qsizetype(0));
        QString shown;
        whenDialog([&shown](TFormControl* dialog) {
            shown = dialog->LabelMidiStatus->text();
            dialog->reject();
        });
        deck.form->Control1->trigger();
        QVERIFY2(shown.contains(said), qPrintable(shown));
        deck.form->PlaySound(0);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
    }
};

QTEST_MAIN(MidiControlTest)
#include "midi_control_test.moc"
