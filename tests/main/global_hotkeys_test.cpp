// The switch for the players' hotkeys while another program has the focus, where X11 is
// not there to grab keys: off and disabled, with the reason, where nothing can give global
// keys; under Wayland, the desktop portal asked on the session bus (a private one, from
// dbus-run-session): its absence disables the switch with the reason, and a portal (a
// small stand-in on the same bus) gets exactly the players' keys, again when they change,
// and its activations start and stop players through the window's key handling.
#include "control_dialog.h"
#include "control_dialog_waiter.h"
#include "global_hotkeys.h"
#include "playback_deck.h"
#include "setup.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <thread>

using rondelia::control::GlobalHotkeys;
using rondelia::testing::Deck;
using rondelia::testing::whenDialog;

namespace {

constexpr int kF1 = 112, kF2 = 113, kF3 = 114;

// What the dialog shows of the switch.
struct SwitchShown {
    bool enabled = false;
    bool checked = false;
    QString state;
};

SwitchShown openDialog(TForm1& form) {
    SwitchShown shown;
    whenDialog([&shown](TFormControl* dialog) {
        shown.enabled = dialog->CheckBoxGlobalKeys->isEnabled();
        shown.checked = dialog->CheckBoxGlobalKeys->isChecked();
        shown.state = dialog->LabelHotkeyState->text();
        dialog->reject();
    });
    form.Control1->trigger();
    return shown;
}

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop portal's GlobalShortcuts as the desktop offers it, on a connection of its
// own: makes sessions, takes the shortcuts as asked, and activates them when told. Its
// calls arrive on the bus's own thread, hence the lock and the copies.
class StandInPortal final : public QDBusVirtualObject {
public:
    struct Shortcut {
        QString id;
        QString trigger;
    };

    StandInPortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("stand-in portal"))) {
        m_bus.registerVirtualObject(portalPath, this, QDBusConnection::SubPath);
        m_bus.registerService(portalService);
    }
    ~StandInPortal() override {
        m_bus.unregisterService(portalService);
        m_bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in portal"));
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const std::lock_guard lock(m_mutex);
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == u"Get") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        } else if (member == u"CreateSession") {
            const auto options = qdbus_cast<QVariantMap>(args.value(0));
            QString sender = message.service().mid(1);
            sender.replace(u'.', u'_');
            const QString request = portalPath + QStringLiteral("/request/") + sender + u'/' +
                                    options.value(QStringLiteral("handle_token")).toString();
            session = portalPath + QStringLiteral("/session/") + sender + u'/' +
                      options.value(QStringLiteral("session_handle_token")).toString();
            ++sessions;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            response << uint(0) << QVariantMap{{QStringLiteral("session_handle"), session}};
            connection.send(response);
        } else if (member == u"BindShortcuts") {
            bound.clear();
            boundSession = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            const auto list = args.value(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap options;
                list.beginStructure();
                list >> id >> options;
                list.endStructure();
                bound.push_back(
                    {id, options.value(QStringLiteral("preferred_trigger")).toString()});
            }
            list.endArray();
            const auto options = qdbus_cast<QVariantMap>(args.value(3));
            QString sender = message.service().mid(1);
            sender.replace(u'.', u'_');
            const QString request = portalPath + QStringLiteral("/request/") + sender + u'/' +
                                    options.value(QStringLiteral("handle_token")).toString();
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            response << uint(0) << QVariantMap{};
            if (m_holdBindAnswers)
                m_heldAnswers.push_back(response);
            else
                connection.send(response);
        } else if (member == u"Close") {
            closed.push_back(message.path());
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

    void activate(const QString& id) {
        const std::lock_guard lock(m_mutex);
        QDBusMessage activated =
            QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
        activated << QVariant::fromValue(QDBusObjectPath(boundSession)) << id << qulonglong(0)
                  << QVariantMap{};
        m_bus.send(activated);
    }

    // As a desktop that asks the operator before it gives keys: the answers to
    // BindShortcuts wait until released.
    void holdBindAnswers(bool hold) {
        const std::lock_guard lock(m_mutex);
        m_holdBindAnswers = hold;
    }
    void releaseBindAnswers() {
        const std::lock_guard lock(m_mutex);
        for (const QDBusMessage& answer : m_heldAnswers) m_bus.send(answer);
        m_heldAnswers.clear();
    }

    std::vector<Shortcut> boundNow() const {
        const std::lock_guard lock(m_mutex);
        return bound;
    }
    QStringList closedNow() const {
        const std::lock_guard lock(m_mutex);
        return closed;
    }
    QString sessionNow() const {
        const std::lock_guard lock(m_mutex);
        return session;
    }
    int sessionsNow() const {
        const std::lock_guard lock(m_mutex);
        return sessions;
    }

private:
    mutable std::mutex m_mutex;
    QString session;
    QString boundSession;
    int sessions = 0;
    std::vector<Shortcut> bound;
    QStringList closed;
    bool m_holdBindAnswers = false;
    QList<QDBusMessage> m_heldAnswers;
    QDBusConnection m_bus;
};

QStringList boundIds(const StandInPortal& portal) {
    QStringList ids;
    for (const auto& shortcut : portal.boundNow()) ids.push_back(shortcut.id);
    return ids;
}

// Only on a bus of the test's own: the desktop's bus may have a portal of its own.
bool privateBus() {
    return qEnvironmentVariableIsSet("RONDELIA_PRIVATE_BUS") &&
           QDBusConnection::sessionBus().isConnected();
}

} // namespace

class GlobalHotkeysTest : public QObject {
    Q_OBJECT

private slots:
    // Nothing here can give keys to a program without the focus (no X server, no Wayland
    // portal): the switch stays as control.ini has it, cannot be turned, and says why.
    void disabledWithTheReasonWhereNothingGivesKeys() {
        Deck deck(1);
        deck.fixture.writeFile(QStringLiteral("control.ini"), "[hotkeys]\r\nglobal=1\r\n");
        deck.start({{}});
        QVERIFY(!deck.form->globalHotkeys()->possible());
        const SwitchShown shown = openDialog(*deck.form);
        QVERIFY(!shown.enabled);
        QVERIFY(shown.checked);
        QVERIFY2(shown.state.contains(QStringLiteral("X11")), qPrintable(shown.state));
    }

    // The dialog's part: the state, and the keys another program holds only when there
    // are some.
    void dialogShowsStateAndKeysHeldElsewhere() {
        TFormControl dialog(nullptr);
        dialog.setHotkeyState(true, QStringLiteral("работает"),
                              {QStringLiteral("F2"), QStringLiteral("Shift+F3")});
        QVERIFY(dialog.CheckBoxGlobalKeys->isEnabled());
        QCOMPARE(dialog.LabelHotkeyState->text(), QStringLiteral("Состояние: работает"));
        QVERIFY(!dialog.LabelHotkeysHeld->isHidden());
        QVERIFY2(dialog.LabelHotkeysHeld->text().endsWith(QStringLiteral(": F2, Shift+F3")),
                 qPrintable(dialog.LabelHotkeysHeld->text()));
        dialog.setHotkeyState(false, QStringLiteral("нет X11"), {});
        QVERIFY(!dialog.CheckBoxGlobalKeys->isEnabled());
        QVERIFY(dialog.LabelHotkeysHeld->isHidden());
        dialog.setHotkeySettings({.global = true});
        QCOMPARE(dialog.hotkeySettings().global, true);
        dialog.setHotkeySettings({.global = false});
        QCOMPARE(dialog.hotkeySettings().global, false);
    }

    // Under Wayland with no portal on the session bus.
    void disabledWithTheReasonWithoutPortal() {
        if (!privateBus())
            QSKIP("needs a session bus of its own (ctest runs it in dbus-run-session)");
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService));
        Deck deck(1);
        deck.fixture.platformName = QStringLiteral("wayland");
        deck.start({{}});
        GlobalHotkeys& hotkeys = *deck.form->globalHotkeys();
        QTRY_VERIFY(hotkeys.way() != GlobalHotkeys::Way::Checking);
        QCOMPARE(hotkeys.way(), GlobalHotkeys::Way::Unavailable);
        const SwitchShown shown = openDialog(*deck.form);
        QVERIFY(!shown.enabled);
        QVERIFY2(shown.state.contains(QStringLiteral("xdg-desktop-portal")),
                 qPrintable(shown.state));
    }

    // Under Wayland with a portal: the players' keys, alone to start and with Shift to
    // stop; what the portal activates reaches the players; new keys (set by hand, in the
    // setup dialog, by a session), a new binding; the switch turned off closes the session.
    void portalGetsThePlayersKeysAndItsActivationsPlay() {
        if (!privateBus())
            QSKIP("needs a session bus of its own (ctest runs it in dbus-run-session)");
        StandInPortal portal;
        Deck deck(2);
        const QString tone = deck.writeTone(QStringLiteral("tone.wav"), 2.0);
        deck.fixture.writeFile(QStringLiteral("control.ini"), "[hotkeys]\r\nglobal=1\r\n");
        deck.fixture.platformName = QStringLiteral("wayland");
        deck.start({{tone}, {tone}});
        deck.player(0).PanelStatus->Tag = kF1;
        deck.form->syncGlobalHotkeys();
        QTRY_COMPARE(portal.boundNow().size(), std::size_t(2));
        auto bound = portal.boundNow();
        QCOMPARE(bound[0].id, QStringLiteral("start-112"));
        QCOMPARE(bound[0].trigger, QStringLiteral("F1"));
        QCOMPARE(bound[1].id, QStringLiteral("stop-112"));
        QCOMPARE(bound[1].trigger, QStringLiteral("SHIFT+F1"));
        const SwitchShown shown = openDialog(*deck.form);
        QVERIFY(shown.enabled);
        QVERIFY(shown.checked);
        QVERIFY2(shown.state.contains(QStringLiteral("работает")), qPrintable(shown.state));

        portal.activate(QStringLiteral("start-112"));
        QTRY_COMPARE(deck.activity(0), BASS_ACTIVE_PLAYING);
        QCOMPARE(deck.activity(1), BASS_ACTIVE_STOPPED);
        portal.activate(QStringLiteral("stop-112"));
        QTRY_COMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);
        // Unknown or malformed identifiers do nothing.
        for (const char* id : {"start-999", "start-", "play-112", "start-112-1"})
            portal.activate(QString::fromLatin1(id));
        QTest::qWait(200);
        QCOMPARE(deck.activity(0), BASS_ACTIVE_STOPPED);

        // Another key on another player: a new session with exactly the keys now assigned,
        // and the old one closed.
        const QString first = portal.sessionNow();
        deck.player(1).PanelStatus->Tag = kF2;
        deck.form->syncGlobalHotkeys();
        QTRY_COMPARE(portal.sessionsNow(), 2);
        QTRY_COMPARE(portal.boundNow().size(), std::size_t(4));
        bound = portal.boundNow();
        QCOMPARE(bound[2].id, QStringLiteral("start-113"));
        QCOMPARE(bound[3].trigger, QStringLiteral("SHIFT+F2"));
        QTRY_VERIFY(portal.closedNow().contains(first));
        portal.activate(QStringLiteral("start-113"));
        QTRY_COMPARE(deck.activity(1), BASS_ACTIVE_PLAYING);

        // A hotkey given in a player's setup dialog, and a session loaded: each time
        // exactly the keys the players then have.
        QTimer::singleShot(10, [] {
            auto* setup = dynamic_cast<TFormSetup*>(QApplication::activeModalWidget());
            QVERIFY(setup);
            setup->LabelHotKey->Tag = kF3;
            setup->LabelHotKey->setCaption(QStringLiteral("F3"));
            setup->accept();
        });
        QTest::mousePress(deck.player(0).Panel1, Qt::RightButton, {}, QPoint(150, 40));
        QTRY_COMPARE(portal.sessionsNow(), 3);
        QTRY_COMPARE(boundIds(portal),
                     (QStringList{"start-114", "stop-114", "start-113", "stop-113"}));
        deck.fixture.writeFile(QStringLiteral("session.wpg"),
                               "[panel1]\r\nhotkeycode=115\r\nhotkeycaption=F4\r\n");
        deck.form->IniRead(deck.fixture.path(QStringLiteral("session.wpg")));
        QTRY_COMPARE(portal.sessionsNow(), 4);
        QTRY_COMPARE(boundIds(portal), (QStringList{"start-115", "stop-115"}));

        whenDialog([](TFormControl* dialog) {
            dialog->CheckBoxGlobalKeys->setChecked(false);
            dialog->accept();
        });
        deck.form->Control1->trigger();
        QTRY_VERIFY(portal.closedNow().contains(portal.sessionNow()));
        QVERIFY(deck.fixture.readFile(QStringLiteral("control.ini")).contains("global=0"));
    }

    // The answer to a binding comes just as the keys change again: it was already on its
    // way to the window when the new session was asked for. It must not be taken for the
    // new session's answer, nor stop that answer from being heard: the new keys are bound.
    void aLateAnswerDoesNotLoseTheNextRequests() {
        if (!privateBus())
            QSKIP("needs a session bus of its own (ctest runs it in dbus-run-session)");
        StandInPortal portal;
        Deck deck(2);
        deck.fixture.writeFile(QStringLiteral("control.ini"), "[hotkeys]\r\nglobal=1\r\n");
        deck.fixture.platformName = QStringLiteral("wayland");
        deck.start({{}, {}});
        portal.holdBindAnswers(true);
        deck.player(0).PanelStatus->Tag = kF1;
        deck.form->syncGlobalHotkeys();
        QTRY_COMPARE(boundIds(portal), (QStringList{"start-112", "stop-112"}));
        portal.holdBindAnswers(false);

        // The answer goes out and reaches the window's queue while the window is busy
        // (this thread takes no events while it sleeps; on a quiet machine the bus hands
        // a signal on within a millisecond, so 300 ms leaves it queued nearly always, and
        // a run where it is not simply does not show the fault). Then the keys change.
        portal.releaseBindAnswers();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        deck.player(1).PanelStatus->Tag = kF2;
        deck.form->syncGlobalHotkeys();
        QTRY_COMPARE(portal.sessionsNow(), 2);
        QTRY_COMPARE(boundIds(portal),
                     (QStringList{"start-112", "stop-112", "start-113", "stop-113"}));
        QCOMPARE(deck.form->globalHotkeys()->state(), QStringLiteral("работает"));
    }

    // With the keys held and used from outside, setup.ini and sessions come out byte for
    // byte as they do without, and control.ini is not rewritten.
    void settingsFilesUnchanged() {
        if (!privateBus())
            QSKIP("needs a session bus of its own (ctest runs it in dbus-run-session)");
        StandInPortal portal;
        const QByteArray control = "[hotkeys]\r\nglobal=1\r\n; by hand\r\n";
        // One file for both, so that the sessions name the same.
        const rondelia::testing::TempDir files;
        const QString tone = QString::fromStdString(rondelia::testing::writeWav(
            files, "tone.wav", rondelia::testing::makeTone(48000, 2, 96000, 440.0, 0.5)));
        const auto written = [&tone](const QByteArray& ini, StandInPortal* outside) {
            Deck deck(2);
            if (!ini.isEmpty()) deck.fixture.writeFile(QStringLiteral("control.ini"), ini);
            deck.fixture.platformName = QStringLiteral("wayland");
            deck.start({{tone}, {tone}});
            deck.player(0).PanelStatus->Tag = kF1;
            deck.form->syncGlobalHotkeys();
            if (outside) {
                [&] { QTRY_COMPARE(outside->boundNow().size(), std::size_t(2)); }();
                outside->activate(QStringLiteral("start-112"));
                [&] { QTRY_COMPARE(deck.activity(0), BASS_ACTIVE_PLAYING); }();
                outside->activate(QStringLiteral("stop-112"));
                [&] { QTRY_COMPARE(deck.activity(0), BASS_ACTIVE_STOPPED); }();
            }
            deck.form->IniWrite(deck.fixture.path(QStringLiteral("session.wpg")));
            deck.form->FormClose(); // writes setup.ini
            return deck.fixture.readFile(QStringLiteral("setup.ini")) + "\n--\n" +
                   deck.fixture.readFile(QStringLiteral("session.wpg")) + "\n--\n" +
                   deck.fixture.readFile(QStringLiteral("control.ini"));
        };
        const QByteArray without = written({}, nullptr);
        const QByteArray with = written(control, &portal);
        QVERIFY(without.contains("hotkeycode=112"));
        QCOMPARE(with, without + control);
    }
};

QTEST_MAIN(GlobalHotkeysTest)
#include "global_hotkeys_test.moc"
