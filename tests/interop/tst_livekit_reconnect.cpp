// Staying in the call: our room client across a server restart, a server that now refuses our
// token, and chat typed while the connection is down; against livekit-server and the Node peer.
#include "livekit_fixture.h"
#include "lossy_network.h"
#include "platform/livekit/livekit_room.h"
#include "screens/chat_model.h"
#include "screens/livekit_call_state.h"
#include "test_media_devices.h"
#include "test_services.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaEnum>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::LossyNetwork;
using kv::test::NodePeer;
using kv::test::PeerCounts;

namespace {

const char *kLossyChild = "KV_LOSSY_NAMESPACE_CHILD";

bool insideLossyNamespace()
{
    return qEnvironmentVariableIsSet(kLossyChild);
}

// The peer's packets reach the room. Sent again every half second: what the server relays
// before the data channel of our new subscriber connection is open goes nowhere.
bool dataReaches(RoomClient &room, NodePeer &peer)
{
    QSignalSpy received(&room, &RoomClient::dataReceived);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15'000) {
        peer.sendData("hallo", true);
        if (received.wait(500) || !received.isEmpty())
            return received.first().at(0).toByteArray() == "hallo";
    }
    return false;
}

// Packets from one room reach the other; sent again every half second until one does. A
// connection that is being restored meanwhile (a new one can fail its handshake under loss) is
// waited for.
bool dataFlows(RoomClient &from, RoomClient &to)
{
    QSignalSpy received(&to, &RoomClient::dataReceived);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 90'000) {
        try {
            kv::test::runTask(from.publishData("proef", true));
        } catch (const RoomError &e) {
            qInfo() << "probe not sent:" << e.what();
            if (from.connectionState() == ConnectionState::Lost)
                return false;
            if (!QTest::qWaitFor([&] { return from.connectionState() == ConnectionState::Connected; }, 5'000))
                continue;
        }
        if (received.wait(500) || !received.isEmpty())
            return true;
    }
    return false;
}

QString describe(const QList<ConnectionState> &states)
{
    QStringList names;
    for (ConnectionState s : states)
        names.append(QString::fromLatin1(QMetaEnum::fromType<ConnectionState>().valueToKey(int(s))));
    return names.join(QStringLiteral(" → "));
}

Participant *remote(RoomClient &room, const QString &identity)
{
    for (Participant *p : room.remoteParticipants()) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

bool peerGotData(NodePeer &peer, const QByteArray &payload, const QString &from)
{
    return peer
        .waitFor([&](const QJsonObject &e) {
            return e.value("ev").toString() == "data" && e.value("from").toString() == from &&
                   QByteArray::fromBase64(e.value("b64").toString().toLatin1()) == payload;
        })
        .has_value();
}

} // namespace

class TestLivekitReconnect : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    QString m_room;
    std::unique_ptr<LossyNetwork> m_lossy; // in the lossy-network child only

    lk::LivekitTimings timings() const
    {
        lk::LivekitTimings t;
        t.connect = std::chrono::seconds(20);
        return t;
    }

    bool join(RoomClient &room, const QString &identity)
    {
        try {
            kv::test::runTask(room.connect(m_server->url(), QString::fromLatin1(m_server->token(identity, identity, m_room))));
        } catch (const RoomError &e) {
            qWarning() << "connect failed:" << e.what() << m_server->log();
            return false;
        }
        return room.connectionState() == ConnectionState::Connected;
    }

    bool startPeer(NodePeer &peer, const QString &identity)
    {
        QString error;
        if (!peer.start(m_server->url(), m_server->token(identity, identity, m_room), &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // What the relay did to the call's datagrams since it was told to: the loss within five
    // standard deviations of the asked share, each one held about the delay.
    void checkRelayCounts(int lossPercent, int delayMs)
    {
        if (m_lossy->method() != LossyNetwork::Method::Relay)
            return;
        const QList<LossyNetwork::RelayLink> links = m_lossy->relayCounts();
        QCOMPARE(links.size(), 4);
        for (const LossyNetwork::RelayLink &l : links) {
            qInfo().noquote() << QStringLiteral("relay %1: %2 offered, %3 lost, %4 overflow, held %5–%6 ms")
                                     .arg(l.name)
                                     .arg(l.offered)
                                     .arg(l.lost)
                                     .arg(l.overflow)
                                     .arg(l.minHeldMs)
                                     .arg(l.maxHeldMs);
            QCOMPARE(l.overflow, 0);
            QVERIFY2(l.delivered == 0 || l.minHeldMs >= delayMs, qPrintable(l.name));
            // Never much longer: a relay that stalls (say on a connection it makes) delays
            // everything by a second or more. A loaded machine adds a few hundred ms by itself.
            QVERIFY2(l.maxHeldMs < delayMs + 900,
                     qPrintable(QStringLiteral("%1 held a packet %2 ms").arg(l.name).arg(l.maxHeldMs)));
            if (!l.name.startsWith(QLatin1String("udp")))
                continue;
            QVERIFY2(l.offered >= 100, qPrintable(l.name)); // the call's traffic did pass here
            const double p = lossPercent / 100.0;
            const double expected = p * double(l.offered);
            QVERIFY2(std::abs(double(l.lost) - expected) <= 5 * std::sqrt(expected * (1 - p)) + 1, qPrintable(l.name));
        }
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (insideLossyNamespace()) {
            // This process is the lossy-network child: its own loopback, with loss and delay.
            m_lossy = std::make_unique<LossyNetwork>();
            QString why;
            if (!m_lossy->prepare(&why))
                QSKIP(qPrintable(QStringLiteral("no way to make the network lossy here: ") + why));
            qInfo() << "loss and delay by" << m_lossy->methodName();
        }
    }

    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("reconnect"));
    }

    void cleanup() { m_server.reset(); }

    // Killed and started again on the same port: the room says so at once, comes back by
    // itself with camera and (muted) microphone as they were, and data flows both ways.
    void serverRestartedMidCallRestoresTheCall()
    {
        auto peer = std::make_unique<NodePeer>();
        QVERIFY(startPeer(*peer, "guest"));
        QVERIFY(peer->publish(320, 180, 15, true));
        RoomOptions small;
        small.camera.width = 320;
        small.camera.height = 180;
        lk::LivekitRoom room(small, timings(), std::make_shared<kv::test::TestMediaDevices>());
        // Every state the room passes through, in order.
        QList<ConnectionState> states{room.connectionState()};
        connect(&room, &RoomClient::changed, this, [&] {
            if (states.last() != room.connectionState())
                states.append(room.connectionState());
        });
        QVERIFY(join(room, "kv-me"));
        kv::test::runTask(room.setMicrophoneEnabled(true));
        kv::test::runTask(room.setCameraEnabled(true));
        kv::test::runTask(room.setMicrophoneEnabled(false));
        QVERIFY(peer->waitForCounts([](const PeerCounts &c) { return c.track("kv-me", "camera").frames > 5; }, 30'000));
        QTRY_VERIFY_WITH_TIMEOUT(remote(room, "guest"), 15'000);

        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Reconnecting, 2'000);
        // The remote participants stay on show while we reconnect.
        QVERIFY(remote(room, "guest"));

        QString error;
        QVERIFY2(m_server->restart(&error), qPrintable(error));
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Connected, 10'000);
        qInfo() << "back in the room" << sinceReturn.elapsed() << "ms after the server returned";
        const QList<ConnectionState> once{ConnectionState::Disconnected, ConnectionState::Connecting,
                                          ConnectionState::Connected, ConnectionState::Reconnecting,
                                          ConnectionState::Connected};
        QVERIFY2(states == once, qPrintable(describe(states)));

        // The old peer's session died with the server; a new one finds us as we were.
        peer.reset();
        NodePeer again;
        QVERIFY(startPeer(again, "guest"));
        const auto counts = again.waitForCounts(
            [](const PeerCounts &c) {
                return c.track("kv-me", "camera").frames > 5 && !c.track("kv-me", "microphone").sid.isEmpty();
            },
            30'000);
        QVERIFY2(counts, qPrintable(again.log()));
        const auto sources = again.sources();
        QVERIFY(sources);
        bool micMuted = false;
        for (const auto &pub : *sources)
            micMuted |= pub.identity == "kv-me" && pub.source == "microphone" && pub.muted;
        QVERIFY2(micMuted, "the microphone came back unmuted");
        QCOMPARE(room.localParticipant()->publications().size(), 2);
        QVERIFY(room.localParticipant()->isMuted());

        // Unmuted now, the peer hears it: the microphone chain runs in the new session.
        kv::test::runTask(room.setMicrophoneEnabled(true));
        QVERIFY(again.waitForCounts([](const PeerCounts &c) { return c.track("kv-me", "microphone").loudSamples > 4'800; },
                                    30'000));

        QTRY_VERIFY_WITH_TIMEOUT(remote(room, "guest"), 15'000);
        QVERIFY(dataReaches(room, again));
        kv::test::runTask(room.publishData("ik ook", true));
        QVERIFY(peerGotData(again, "ik ook", "kv-me"));
    }

    // A server that stopped answering for a while: the room resumes the session, and data flows
    // both ways. On one peer connection the session itself goes on (we keep our participant);
    // with two the server then restarts ICE on our subscriber, which webrtcbin 1.22 cannot
    // follow, so the room joins anew at once (rather than sit on a dead connection).
    void frozenServerBringsTheCallBack_data()
    {
        QTest::addColumn<QString>("singlePcPath");
        QTest::addColumn<bool>("sameSession");
        QTest::newRow("one peer connection") << lk::LivekitTimings{}.singlePcPath << true;
        QTest::newRow("two, on /rtc") << QString() << false;
    }
    void frozenServerBringsTheCallBack()
    {
        QFETCH(QString, singlePcPath);
        QFETCH(bool, sameSession);
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        lk::LivekitTimings t = timings();
        t.pingInterval = std::chrono::milliseconds(300);
        t.pingTimeout = std::chrono::milliseconds(1'500);
        t.singlePcPath = singlePcPath;
        lk::LivekitRoom room(RoomOptions{}, t);
        QList<ConnectionState> states{room.connectionState()};
        connect(&room, &RoomClient::changed, this, [&] {
            if (states.last() != room.connectionState())
                states.append(room.connectionState());
        });
        QVERIFY(join(room, "kv-me"));
        QCOMPARE(room.singlePeerConnection(), !singlePcPath.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(remote(room, "guest"), 15'000);
        // The guest knows us before the freeze: a resumed session brings it no new join, and
        // its SDK names no sender it does not know.
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev").toString() == "joined" && e.value("identity").toString() == "kv-me";
        }));
        const QString sid = room.localParticipant()->sid();

        m_server->pause();
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Reconnecting, 10'000);
        QTest::qWait(500);
        m_server->resume();
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Connected, 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(remote(room, "guest"), 15'000);

        QVERIFY(dataReaches(room, peer));
        kv::test::runTask(room.publishData("nog steeds hier", true));
        QVERIFY(peerGotData(peer, "nog steeds hier", "kv-me"));
        QCOMPARE(room.localParticipant()->sid() == sid, sameSession);
        // One interruption, never given up on the way.
        const QList<ConnectionState> once{ConnectionState::Disconnected, ConnectionState::Connecting,
                                          ConnectionState::Connected, ConnectionState::Reconnecting,
                                          ConnectionState::Connected};
        QVERIFY2(states == once, qPrintable(describe(states)));
    }

    // Leaving, or closing the room, while it reconnects ends the attempts at once: nothing
    // waits for the absent server and nothing runs on afterwards.
    void leavingWhileReconnectingEndsAtOnce_data()
    {
        QTest::addColumn<bool>("destroyInstead");
        QTest::newRow("leave") << false;
        QTest::newRow("destroy") << true;
    }

    void leavingWhileReconnectingEndsAtOnce()
    {
        QFETCH(bool, destroyInstead);
        lk::LivekitTimings t = timings();
        t.pingInterval = std::chrono::milliseconds(300);
        t.pingTimeout = std::chrono::milliseconds(1'500);
        auto room = std::make_unique<lk::LivekitRoom>(RoomOptions{}, t);
        QVERIFY(join(*room, "kv-me"));
        m_server->pause(); // the attempts hang on the handshake rather than fail fast
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 10'000);
        QTest::qWait(300); // an attempt is under way
        QElapsedTimer clock;
        clock.start();
        if (destroyInstead) {
            room.reset();
        } else {
            kv::test::runTask(room->disconnect());
            QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        }
        QVERIFY2(clock.elapsed() < 2'000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(500); // a stray attempt would run into freed memory here (ASan run)
        m_server->resume();
    }

    // A server that now refuses the token ends the attempts at the first answer, long before
    // the time limit, and nothing tries again afterwards.
    void refusedTokenEndsReconnectingAtOnce()
    {
        lk::LivekitRoom room(RoomOptions{}, timings());
        QVERIFY(join(room, "kv-me"));
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Reconnecting, 2'000);
        QString error;
        QVERIFY2(m_server->restart(&error, "another-secret-0123456789abcdef0123"), qPrintable(error));
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        // The next attempt (at most one pause of 7 s away) hears the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(room.connectionState(), ConnectionState::Lost, 12'000);
        qInfo() << "gave up" << sinceReturn.elapsed() << "ms after the server returned";
        QTest::qWait(1'000);
        QCOMPARE(room.connectionState(), ConnectionState::Lost);
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(room.publishData("weg", true)));
    }

    // 10 % loss and 100 ms delay on every packet: the server and two rooms of ours run in a
    // network namespace of their own (this test binary again, under unshare -n), all on
    // 127.0.0.1. Both rooms join under loss (a media connection whose handshake fails is made
    // anew), the call stays up and 200 reliable messages each way arrive complete and in order.
    void lossyNetworkKeepsTheCallAndItsOrder()
    {
        if (!insideLossyNamespace()) {
            QString why;
            if (!kv::test::runCommand({"unshare", "-n", "true"}, &why))
                QSKIP(qPrintable(QStringLiteral("no network namespace here: ") + why));
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kLossyChild), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.start(QStringLiteral("unshare"),
                        {QStringLiteral("-n"), QCoreApplication::applicationFilePath(),
                         QStringLiteral("lossyNetworkKeepsTheCallAndItsOrder")});
            QVERIFY(child.waitForFinished(400'000));
            const QString output = QString::fromLocal8Bit(child.readAll());
            for (const QString &line : output.split('\n')) {
                if (line.startsWith(QLatin1String("SKIP")))
                    QSKIP(qPrintable(line));
                if (line.startsWith(QLatin1String("QINFO")))
                    qInfo().noquote() << "in the namespace:" << line.section(QStringLiteral("() "), 1);
            }
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(output.right(6'000)));
            return;
        }
        // The other side is a second room of ours: the Node SDK's WebRTC gathers no candidates
        // on a host that has nothing but loopback, where libnice can be told to use it.
        // Loss and delay from the start: both rooms join under them too.
        QString why;
        QVERIFY2(m_lossy->route(*m_server, &why), qPrintable(why));
        QVERIFY2(m_lossy->impair(10, 100, &why), qPrintable(why));
        lk::LivekitRoom room(RoomOptions{}, timings());
        lk::LivekitRoom other(RoomOptions{}, timings());
        QList<ConnectionState> states{room.connectionState()};
        connect(&room, &RoomClient::changed, this, [&] {
            if (states.last() != room.connectionState())
                states.append(room.connectionState());
        });
        QVERIFY(join(room, "kv-me"));
        QVERIFY(join(other, "kv-other"));
        QTRY_VERIFY_WITH_TIMEOUT(remote(room, "kv-other") && remote(other, "kv-me"), 60'000);
        // What the server relays before a receiver's data channel is open goes nowhere.
        QVERIFY(dataFlows(room, other));
        QVERIFY(dataFlows(other, room));

        // Through the server a message crosses the delayed path twice.
        // (Late probes may still arrive: they are left out of what is compared.)
        QStringList atMe, atOther;
        connect(&room, &RoomClient::dataReceived, this, [&](const QByteArray &payload, Participant *) {
            if (payload != "proef")
                atMe.append(QString::fromUtf8(payload));
        });
        connect(&other, &RoomClient::dataReceived, this, [&](const QByteArray &payload, Participant *) {
            if (payload != "proef")
                atOther.append(QString::fromUtf8(payload));
        });
        QElapsedTimer sent;
        sent.start();
        kv::test::runTask(room.publishData("eerst", true));
        QTRY_COMPARE_WITH_TIMEOUT(atOther, QStringList{"eerst"}, 30'000);
        qInfo() << "one message took" << sent.elapsed() << "ms";
        QVERIFY2(sent.elapsed() >= 200, qPrintable(QString::number(sent.elapsed())));
        atOther.clear();

        QStringList mine, theirs;
        for (int i = 0; i < 200; ++i) {
            mine.append(QStringLiteral("k%1").arg(i));
            theirs.append(QStringLiteral("o%1").arg(i));
            kv::test::runTask(room.publishData(mine.last().toUtf8(), true));
            kv::test::runTask(other.publishData(theirs.last().toUtf8(), true));
        }
        QTRY_COMPARE_WITH_TIMEOUT(atOther.size(), 200, 120'000);
        QTRY_COMPARE_WITH_TIMEOUT(atMe.size(), 200, 120'000);
        QCOMPARE(atOther, mine);
        QCOMPARE(atMe, theirs);
        // And it stays up: pings and keep-alives cross the same lossy path.
        QTest::qWait(15'000);
        QVERIFY(dataFlows(room, other));
        QVERIFY2(!states.contains(ConnectionState::Lost), qPrintable(describe(states)));
        QCOMPARE(room.connectionState(), ConnectionState::Connected);
        QCOMPARE(other.connectionState(), ConnectionState::Connected);
        checkRelayCounts(10, 100);
    }

    // Chat typed while the connection is down waits, never shows as sent before it went, and
    // either arrives after the reconnect or is marked as not sent when the room gives up.
    // The server that returns was frozen rather than restarted, so the peer stays in the room
    // and is there to receive the message whenever our room sends it.
    void chatWhileDownIsSentAfterOrMarkedNotSent_data()
    {
        QTest::addColumn<bool>("serverReturns");
        QTest::newRow("server returns") << true;
        QTest::newRow("server stays away") << false;
    }

    void chatWhileDownIsSentAfterOrMarkedNotSent()
    {
        QFETCH(bool, serverReturns);
        kv::test::TestServices env;
        lk::LivekitTimings t = timings();
        t.pingInterval = std::chrono::milliseconds(300);
        t.pingTimeout = std::chrono::milliseconds(1'500);
        t.reconnectGiveUp = std::chrono::seconds(serverReturns ? 45 : 3);
        env.services.roomFactory = [t](const RoomOptions &options) {
            return std::make_unique<lk::LivekitRoom>(options, t);
        };
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        kv::LivekitCallState call;
        call.setProperty("roomName", m_room);
        call.setProperty("title", QStringLiteral("Overleg"));
        call.setProperty("token", QString::fromLatin1(m_server->token("kv-call", "Karel", m_room)));
        call.setProperty("serverUrl", m_server->url());
        call.setProperty("e2eeKey", QString());
        call.begin();
        QTRY_VERIFY_WITH_TIMEOUT(call.room() && call.room()->connectionState() == ConnectionState::Connected, 20'000);

        if (serverReturns)
            m_server->pause();
        else
            m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(call.room()->connectionState(), ConnectionState::Reconnecting, 10'000);
        call.setProperty("chatInput", QStringLiteral("ben je er nog?"));
        call.sendChat();
        kv::ChatModel *chat = call.chatModel();
        QCOMPARE(chat->rowCount(), 1);
        QCOMPARE(chat->sendStateAt(0), kv::ChatModel::SendState::Waiting);

        if (!serverReturns) {
            QTRY_COMPARE_WITH_TIMEOUT(call.room()->connectionState(), ConnectionState::Lost, 15'000);
            QCOMPARE(chat->sendStateAt(0), kv::ChatModel::SendState::NotSent);
            QCOMPARE(call.connectionBanner(), QStringLiteral("Verbinding verbroken"));
            return;
        }
        QTest::qWait(500);
        QCOMPARE(chat->sendStateAt(0), kv::ChatModel::SendState::Waiting);
        m_server->resume();
        QTRY_COMPARE_WITH_TIMEOUT(call.room()->connectionState(), ConnectionState::Connected, 20'000);
        // Handed over only now that the connection is back.
        QTRY_COMPARE_WITH_TIMEOUT(chat->sendStateAt(0), kv::ChatModel::SendState::Sent, 5'000);
        QVERIFY(call.connectionBanner().isEmpty());
        // The peer was frozen out as well and comes back on its own time: the waiting message
        // reaches it when it is back first (seen both ways round under the sanitizers); what
        // is typed once both are back always does.
        auto gotText = [&](const char *text) {
            return peer.waitFor([text](const QJsonObject &e) {
                return e.value("ev") == "data" &&
                       QByteArray::fromBase64(e.value("b64").toString().toLatin1()).contains(text);
            }, 5'000).has_value();
        };
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev") == "joined" && e.value("identity") == "kv-call";
        }, 20'000));
        qInfo() << "the message typed while down reached the peer:" << gotText("ben je er nog?");
        call.setProperty("chatInput", QStringLiteral("weer terug"));
        call.sendChat();
        QVERIFY2(gotText("weer terug"), "chat after the reconnect never arrived");
    }
};

QTEST_MAIN(TestLivekitReconnect)
#include "tst_livekit_reconnect.moc"
