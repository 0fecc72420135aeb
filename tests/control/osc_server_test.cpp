// The OSC endpoint on a real socket: who may send, what is dropped and counted, replies,
// subscriptions and their end, and that nothing listens unless started.
#include "osc_server.h"
#include "osc_test_client.h"

#include <QTest>

#include <mutex>

using namespace rondelia::control;
using rondelia::testing::freeUdpPort;
using rondelia::testing::OscTestClient;
using rondelia::testing::RawUdpSender;
using rondelia::testing::udpPortTaken;

namespace {

// A server for three players whose commands are collected instead of carried out.
class Harness {
public:
    // The server reports commands through this callback instead of carrying them out, for 3
    // players. `lifetime` sets how long a subscription lasts without renewal. subscriptionsExpire
    // shortens it to 300 ms.
    explicit Harness(std::chrono::steady_clock::duration lifetime = OscServer::defaultLifetime)
        : server([this](const Command& command) { take(command); }, 3, lifetime) {}

    // Starts on this harness's port with OSC enabled. On success it returns an empty string, and
    // otherwise a reason, as portTaken checks.
    std::string start(bool remote = false, QStringList allow = {}) {
        OscSettings settings;
        settings.enabled = true;
        settings.port = port;
        settings.remote = remote;
        settings.allow = std::move(allow);
        return server.start(settings);
    }

    // Returns a copy taken under the lock, so the test can read it while the callback may still be
    // adding commands.
    std::vector<Command> commands() {
        const std::lock_guard lock(m_lock);
        return m_commands;
    }

    // Waits until the server has taken `count` datagrams in.
    bool received(std::uint64_t count) {
        QElapsedTimer clock;
        clock.start();
        // Polls the server's `received` counter every 5 ms. QTest::qWait keeps the event loop
        // running meanwhile. It gives up after 5 s and returns false, so a lost datagram fails the
        // test instead of hanging it.
        while (server.counters().received < count) {
            if (clock.elapsed() > 5000) return false;
            QTest::qWait(5);
        }
        return true;
    }

    // freeUdpPort only finds a port that is free at the moment of asking. portTaken overwrites it
    // on purpose.
    int port = freeUdpPort();
    OscServer server;

private:
    // The target of the server callback. It is guarded by m_lock because commands() reads the same
    // vector.
    void take(const Command& command) {
        const std::lock_guard lock(m_lock);
        m_commands.push_back(command);
    }
    std::mutex m_lock;
    std::vector<Command> m_commands;
};

// One PlayerView per player, in player order, from a state and a display time.
std::vector<PlayerView> views(const std::vector<std::pair<PlayerState, const char*>>& shown) {
    std::vector<PlayerView> result;
    for (const auto& [state, time] : shown) result.push_back({state, time});
    return result;
}

} // namespace

class OscServerTest : public QObject {
    Q_OBJECT

private slots:
    void senders_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("allow");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("local, this machine") << false << QStringList{} << "127.0.0.1" << true;
        QTest::addRow("local, other loopback address")
            << false << QStringList{} << "127.0.0.2" << false;
        QTest::addRow("remote, only 127.0.0.1 allowed")
            << true << QStringList{"127.0.0.1"} << "127.0.0.2" << false;
        QTest::addRow("remote, sender allowed")
            << true << QStringList{"127.0.0.2"} << "127.0.0.2" << true;
        QTest::addRow("remote, 127.0.0.1 always allowed")
            << true << QStringList{"10.1.2.3"} << "127.0.0.1" << true;
    }
    void senders() {
        QFETCH(bool, remote);
        QFETCH(QStringList, allow);
        QFETCH(QString, from);
        QFETCH(bool, accepted);
        Harness harness;
        QCOMPARE(harness.start(remote, allow), std::string());
        // Binding to `from` sets the source address the server sees. Every 127.x.y.z is this
        // machine, so one host can test both allowed and refused senders.
        const RawUdpSender sender(from.toLatin1().constData());
        sender.send(harness.port, "/rondelia/player/2/start");
        sender.send(harness.port, "/rondelia/stopall");
        QVERIFY(harness.received(2));
        // The counters are read only after both datagrams have arrived, so a refused pair reads
        // refused 2, dropped 2 and accepted 0.
        const OscCounters counters = harness.server.counters();
        if (accepted) {
            QCOMPARE(counters.refused, std::uint64_t(0));
            QCOMPARE(counters.accepted, std::uint64_t(2));
            // QTRY_COMPARE retries, because a command can reach the callback a little after the
            // counters change. Player 2 in the address is index 1 in the Command.
            QTRY_COMPARE(harness.commands().size(), std::size_t(2));
            QVERIFY((harness.commands()[0] == Command{CommandKind::Start, 1, 0}));
            QVERIFY((harness.commands()[1] == Command{CommandKind::StopAll, 0, 0}));
        } else {
            QCOMPARE(counters.refused, std::uint64_t(2));
            QCOMPARE(counters.dropped(), std::uint64_t(2));
            QCOMPARE(counters.accepted, std::uint64_t(0));
            QVERIFY(harness.commands().empty());
        }
    }

    // A refused sender is not answered either: no state, no subscription.
    void refusedSenderGetsNothing() {
        Harness harness;
        QCOMPARE(harness.start(true, {"127.0.0.1"}), std::string());
        // Time 00:01 marks any reply that the refused state request might have caused.
        harness.server.publish(views({{PlayerState::Stopped, "00:01"}}));
        OscTestClient listener(harness.port);
        const RawUdpSender sender("127.0.0.2");
        // Both requests name the listener's port, so any wrong reply would reach the listener.
        sender.send(harness.port, "/rondelia/subscribe", {listener.port()});
        sender.send(harness.port, "/rondelia/state", {listener.port()});
        QVERIFY(harness.received(2));
        QVERIFY(!harness.server.hasSubscribers());
        // The same request from an allowed sender is answered: had the refused one been,
        // its reply, with the older time, would have come first.
        harness.server.publish(views({{PlayerState::Stopped, "00:02"}}));
        listener.sendInt("/rondelia/state", listener.port());
        QVERIFY(listener.receiveUntil([](const auto& got) { return got.size() >= 2; }));
        QCOMPARE(listener.received[1].address, std::string("/rondelia/player/1/time"));
        QCOMPARE(listener.received[1].text, std::string("00:02"));
    }

    // What is not OSC, or asks for nothing that exists, is dropped and counted; the server
    // goes on serving.
    void dropsAndCounts() {
        Harness harness;
        QCOMPARE(harness.start(), std::string());
        const RawUdpSender sender("127.0.0.1");
        // Three datagrams that are not OSC: empty, plain text, and 65507 bytes of 0xff, the
        // largest UDP payload over IPv4.
        const std::vector<std::vector<std::uint8_t>> notOsc = {
            {}, {'h', 'e', 'l', 'l', 'o'}, std::vector<std::uint8_t>(65507, 0xff)};
        for (const auto& bytes : notOsc) sender.sendBytes(harness.port, bytes);
        sender.send(harness.port, "/rondelia/player/4/start"); // no such player
        sender.send(harness.port, "/rondelia/player/1/volume", {101});
        sender.send(harness.port, "/rondelia/player/1/pause"); // unknown
        sender.send(harness.port, "/rondelia/player/1/stop");  // the one that acts
        // Seven datagrams in all: three not OSC and four well-formed messages.
        QVERIFY(harness.received(7));
        const OscCounters counters = harness.server.counters();
        // Not OSC counts as malformed. Well-formed messages asking for something that does not
        // exist count as rejected. Here dropped() is 6: the 3 malformed plus the 3 rejected.
        QCOMPARE(counters.malformed, std::uint64_t(3));
        QCOMPARE(counters.rejected, std::uint64_t(3));
        QCOMPARE(counters.refused, std::uint64_t(0));
        QCOMPARE(counters.accepted, std::uint64_t(1));
        QCOMPARE(counters.dropped(), std::uint64_t(6));
        QTRY_COMPARE(harness.commands().size(), std::size_t(1));
        QVERIFY((harness.commands()[0] == Command{CommandKind::Stop, 0, 0}));
    }

    // A state request without a port is answered to the sender's own port. Each player gets its
    // state and then its time, in player order.
    void stateReply() {
        Harness harness;
        QCOMPARE(harness.start(), std::string());
        harness.server.publish(views({{PlayerState::Empty, "00:00"},
                                      {PlayerState::Playing, "01:59"},
                                      {PlayerState::Stalled, "00:00"}}));
        OscTestClient client(harness.port);
        client.send("/rondelia/state");
        QVERIFY(client.receiveUntil([](const auto& got) { return got.size() >= 6; }));
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"/rondelia/player/1/state", "empty"},   {"/rondelia/player/1/time", "00:00"},
            {"/rondelia/player/2/state", "playing"}, {"/rondelia/player/2/time", "01:59"},
            {"/rondelia/player/3/state", "stalled"}, {"/rondelia/player/3/time", "00:00"}};
        for (std::size_t k = 0; k < expected.size(); ++k) {
            QCOMPARE(client.received[k].address, expected[k].first);
            // Every feedback message carries exactly one string argument.
            QCOMPARE(client.received[k].types, std::string("s"));
            QCOMPARE(client.received[k].text, expected[k].second);
        }
    }

    // Pushed on every change, only what changed, to the port the subscriber named (or its
    // own), until it unsubscribes.
    void subscriptions() {
        // Three players are published before anyone subscribes, so each new subscriber first gets
        // the full picture: six messages.
        Harness harness;
        QCOMPARE(harness.start(), std::string());
        harness.server.publish(views({{PlayerState::Stopped, "00:10"},
                                      {PlayerState::Stopped, "00:20"},
                                      {PlayerState::Empty, "00:00"}}));
        OscTestClient client(harness.port);
        OscTestClient other(harness.port);
        client.send("/rondelia/subscribe");
        // Sent from `client`, but naming `other`'s port, so feedback for this subscription goes to
        // `other`.
        client.sendInt("/rondelia/subscribe", other.port()); // feedback to a second port
        QVERIFY(client.receiveUntil([](const auto& got) { return got.size() >= 6; }));
        QVERIFY(other.receiveUntil([](const auto& got) { return got.size() >= 6; }));
        QCOMPARE(client.last("/rondelia/player/2/time"), std::string("00:20"));

        // The lists are cleared, so what follows counts only the pushes caused by the next two
        // publishes.
        client.received.clear();
        other.received.clear();
        // Only player 1's state changes (stopped to playing), and its time is unchanged.
        harness.server.publish(views({{PlayerState::Playing, "00:10"},
                                      {PlayerState::Stopped, "00:20"},
                                      {PlayerState::Empty, "00:00"}}));
        // Only player 1's time changes (00:10 to 00:09). Together the two publishes should push
        // exactly one state and one time.
        harness.server.publish(views({{PlayerState::Playing, "00:09"},
                                      {PlayerState::Stopped, "00:20"},
                                      {PlayerState::Empty, "00:00"}}));
        for (OscTestClient* receiver : {&client, &other}) {
            QVERIFY(receiver->receiveUntil([](const auto& got) { return got.size() >= 2; }));
            // Exactly two messages each: unchanged players and fields are not sent again.
            QCOMPARE(receiver->received.size(), std::size_t(2));
            QCOMPARE(receiver->received[0].address, std::string("/rondelia/player/1/state"));
            QCOMPARE(receiver->received[0].text, std::string("playing"));
            QCOMPARE(receiver->received[1].address, std::string("/rondelia/player/1/time"));
            QCOMPARE(receiver->received[1].text, std::string("00:09"));
        }

        // A baseline, so the wait covers only the two unsubscribe datagrams.
        const std::uint64_t before = harness.server.counters().received;
        client.send("/rondelia/unsubscribe");
        // Naming `other`'s port ends the subscription `client` made for it. Only then are there no
        // subscribers left.
        client.sendInt("/rondelia/unsubscribe", other.port());
        QVERIFY(harness.received(before + 2));
        QVERIFY(!harness.server.hasSubscribers());
    }

    // A subscriber that does not renew its subscription within its lifetime is dropped.
    void subscriptionsExpire() {
        // A 300 ms lifetime lets expiry happen within the test's waits.
        Harness harness(std::chrono::milliseconds(300));
        QCOMPARE(harness.start(), std::string());
        OscTestClient client(harness.port);
        client.send("/rondelia/subscribe");
        // Taken in (a count that stays), not "has subscribers": on a busy machine this
        // thread may first look after the 300 ms have gone, when the subscriber is gone.
        QTRY_COMPARE(harness.server.counters().accepted, std::uint64_t(1));
        // Waits up to 5 s for the unrenewed subscription to lapse.
        QTRY_VERIFY_WITH_TIMEOUT(!harness.server.hasSubscribers(), 5000);
    }

    // Ports 1 to most+1 are distinct subscribers, and only the last is over the bound. That gives
    // most+2 datagrams: most+1 accepted (most new subscribers plus one renewal) and 1 rejected.
    void subscribersAreBounded() {
        Harness harness;
        QCOMPARE(harness.start(), std::string());
        const RawUdpSender sender("127.0.0.1");
        const int most = int(OscServer::mostSubscribers);
        for (int port = 1; port <= most + 1; ++port)
            sender.send(harness.port, "/rondelia/subscribe", {port});
        sender.send(harness.port, "/rondelia/subscribe", {most}); // a renewal still counts
        QVERIFY(harness.received(std::uint64_t(most) + 2));
        QCOMPARE(harness.server.counters().rejected, std::uint64_t(1));
        QCOMPARE(harness.server.counters().accepted, std::uint64_t(most) + 1);
    }

    // Off means no socket at all; stopped means the port is free again.
    void listensOnlyWhileStarted() {
        // Before start there is no socket, so the port is still free.
        Harness harness;
        QVERIFY(!harness.server.listening());
        QVERIFY(!udpPortTaken(harness.port));
        QCOMPARE(harness.start(), std::string());
        QVERIFY(harness.server.listening());
        QVERIFY(udpPortTaken(harness.port));
        // stop() must release the socket, so the port can be bound again.
        harness.server.stop();
        QVERIFY(!harness.server.listening());
        QVERIFY(!udpPortTaken(harness.port));
    }

    // `first` takes the port `harness` chose. The second start on that port must fail with a
    // reason and leave the server not listening.
    void portTaken() {
        Harness harness;
        Harness first;
        first.port = harness.port;
        QCOMPARE(first.start(), std::string());
        const std::string reason = harness.start();
        QVERIFY(!reason.empty());
        QVERIFY(!harness.server.listening());
    }
};

// A test main without a GUI. The moc include supplies the Q_OBJECT code for this class.
QTEST_GUILESS_MAIN(OscServerTest)
#include "osc_server_test.moc"
