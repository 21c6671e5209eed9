// Our room client against a real livekit-server, with the official Node SDK as the other side.
#include "livekit_fixture.h"
#include "livekit_token.h"
#include "platform/livekit/engine/rtc_engine.h"
#include "platform/livekit/livekit_room.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;

namespace {

// Every data packet our client received, with the sender's identity ("" when none).
struct Inbox {
    // Both lists grow together, one entry per packet, so the same index in each describes the same
    // packet. Tests rely on that to look up the sender of a payload.
    QList<QByteArray> payloads;
    QStringList senders;
    // The handler captures this and stays connected as long as the room lives, so an Inbox must
    // stay where it was built. Create it before joining, otherwise packets that arrive during the
    // join are not recorded.
    explicit Inbox(RoomClient &room)
    {
        QObject::connect(&room, &RoomClient::dataReceived, &room, [this](const QByteArray &p, Participant *sender) {
            payloads.append(p);
            senders.append(sender ? sender->identity() : QString());
        });
    }
};

// Runs connect() to its end and turns a RoomError into its text; an empty string means success.
// The token is ASCII, so Latin-1 converts it without loss.
QString connectError(RoomClient &room, const QString &url, const QByteArray &token)
{
    try {
        kv::test::runTask(room.connect(url, QString::fromLatin1(token)));
    } catch (const RoomError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Hears whether the engine reports the answer of the join's negotiation as in hand: ours to the
// server's offer sent (two peer connections), or the server's to ours received (one); and whether
// the single peer connection's checks are under way (it left "new"). Its debug lines, from
// whichever thread; the engine's other debug lines are dropped.
struct AnswerWatch {
    static inline std::atomic<bool> sent{false};
    static inline std::atomic<bool> checking{false};
    static inline QtMessageHandler previous = nullptr;
    AnswerWatch()
    {
        sent = false;
        checking = false;
        QLoggingCategory::setFilterRules(QStringLiteral("kv.livekit.engine.debug=true"));
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (qstrcmp(context.category, "kv.livekit.engine") != 0)
                previous(type, context, text);
            else if (text.startsWith(QLatin1String("answer sent to offer")) ||
                     text.startsWith(QLatin1String("answer to our offer")))
                sent = true;
            else if (text.startsWith(QLatin1String("\"peer\" connection ")))
                checking = true;
        });
    }
    ~AnswerWatch()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
};

// The engine's debug lines, from whichever thread.
struct EngineLines {
    static inline QMutex mutex;
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    EngineLines()
    {
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("kv.livekit.engine.debug=true"));
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (qstrcmp(context.category, "kv.livekit.engine") != 0) {
                previous(type, context, text);
                return;
            }
            QMutexLocker lock(&mutex);
            lines.append(text);
        });
    }
    ~EngineLines()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList startingWith(const QString &start)
    {
        QMutexLocker lock(&mutex);
        QStringList found;
        for (const QString &line : std::as_const(lines)) {
            if (line.startsWith(start))
                found.append(line);
        }
        return found;
    }
};

// Keeps the order of the list it is given, so comparing the result also checks the order of the
// participants.
QStringList identities(const QList<Participant *> &participants)
{
    QStringList result;
    for (const Participant *p : participants)
        result.append(p->identity());
    return result;
}

} // namespace

class TestLivekitRoom : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    QString m_room;

    // The connect limit is set here whatever the caller passes; the other timings are kept. A test
    // that needs a different connect limit has to build its LivekitRoom itself, as
    // leavingWhileAFrozenServerHangsTheConnect does.
    std::unique_ptr<lk::LivekitRoom> newRoom(lk::LivekitTimings timings = {})
    {
        timings.connect = std::chrono::seconds(20);
        return std::make_unique<lk::LivekitRoom>(RoomOptions{}, timings);
    }

    // Our client joins m_room; fails the test on error.
    bool join(RoomClient &room, const QString &identity, const QString &name)
    {
        const QString error = connectError(room, m_server->url(), m_server->token(identity, name, m_room));
        if (!error.isEmpty())
            qWarning() << "connect failed:" << error << m_server->log();
        // No error is not enough: the state must already be Connected when connect() finishes,
        // because callers look at the participants straight away.
        return error.isEmpty() && room.connectionState() == ConnectionState::Connected;
    }

    // Returns false after logging the reason, so callers wrap it in QVERIFY to stop at the right
    // line.
    bool startPeer(NodePeer &peer, const QString &identity, const QString &name)
    {
        QString error;
        if (!peer.start(m_server->url(), m_server->token(identity, name, m_room), &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // Waits until the peer reports a packet that matches in payload, sender and channel together.
    // The peer passes payloads on as base64 inside JSON, so they are decoded first and the
    // comparison is on raw bytes, which also works for data that is not valid text.
    static bool peerGot(NodePeer &peer, const QByteArray &payload, const QString &from, const QString &kind,
                        int timeoutMs = 15'000)
    {
        return peer
            .waitFor(
                [&](const QJsonObject &e) {
                    return e.value("ev").toString() == "data" &&
                           QByteArray::fromBase64(e.value("b64").toString().toLatin1()) == payload &&
                           e.value("from").toString() == from && e.value("kind").toString() == kind;
                },
                timeoutMs)
            .has_value();
    }

private slots:
    // A skip in initTestCase() skips the whole test class, so a machine without the needed parts
    // reports a skip with the reason instead of a series of failures.
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // Qt Test calls this before each test function and once more for each data row, so the three
    // rows of connectFailsWithTheReason each start with a running server.
    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("room"));
    }

    // Also runs after a failed test, so a server that was left killed or paused is let go before
    // the next init().
    void cleanup() { m_server.reset(); }

    void bothSidesSeeEachOtherInJoinOrder()
    {
        // Declared before the room and so destroyed after it: the peers are still there while our
        // client is taken down.
        NodePeer first, second;
        QVERIFY(startPeer(first, "peer-1", "Piet Eerste"));

        auto room = newRoom();
        QSignalSpy changed(room.get(), &RoomClient::changed);
        QCOMPARE(room->localParticipant(), nullptr);
        QVERIFY(join(*room, "kv-karel", "Karel Kessmar"));
        QVERIFY(changed.count() > 0);
        QVERIFY(room->localParticipant());
        QCOMPARE(room->localParticipant()->identity(), QString("kv-karel"));
        QCOMPARE(room->localParticipant()->name(), QString("Karel Kessmar"));
        QVERIFY(room->localParticipant()->isLocal());
        // Compared without waiting: whoever was in the room before us must be listed by the time
        // connect() has finished. Only later arrivals, such as peer-2 below, are polled for.
        QCOMPARE(identities(room->remoteParticipants()), QStringList{"peer-1"});
        QCOMPARE(room->remoteParticipants().first()->name(), QString("Piet Eerste"));
        QVERIFY(!room->remoteParticipants().first()->isLocal());
        QVERIFY(first.waitFor([](const QJsonObject &e) {
            return e.value("ev") == "joined" && e.value("identity") == "kv-karel" && e.value("name") == "Karel Kessmar";
        }));

        QVERIFY(startPeer(second, "peer-2", "Pam Tweede"));
        QTRY_COMPARE_WITH_TIMEOUT(room->remoteParticipants().size(), 2, 15'000);
        // Newcomers go at the end of the list; the exact comparison fails if peer-2 is put before
        // peer-1.
        QCOMPARE(identities(room->remoteParticipants()), (QStringList{"peer-1", "peer-2"}));
        QCOMPARE(room->remoteParticipants().at(1)->name(), QString("Pam Tweede"));
        // The second peer found us and the first one already in the room.
        const auto connected = second.waitForEvent("connected");
        QVERIFY(connected);
        QStringList seen;
        for (const auto &p : connected->value("participants").toArray())
            seen.append(p.toObject().value("identity").toString());
        // Sorted because this test makes no demand on the order in which the server lists
        // participants to a newcomer.
        seen.sort();
        QCOMPARE(seen, (QStringList{"kv-karel", "peer-1"}));
        // Publications come from the participant info; the Node peers publish nothing.
        QVERIFY(room->remoteParticipants().first()->publications().isEmpty());
        // A participant without publications counts as muted.
        QVERIFY(room->remoteParticipants().first()->isMuted());
    }

    // The server's offer comes with the join response (two peer connections), or its answer to
    // ours just after it (one). A listener that takes long over the new participants (the call
    // page making its first tiles) holds up neither; on one peer connection it holds up neither
    // the ICE candidates that follow the answer, both ways: the checks are under way before the
    // room hears of the join.
    void aSlowListenerOfTheJoinDoesNotHoldUpTheAnswer_data()
    {
        QTest::addColumn<QString>("singlePcPath");
        QTest::addColumn<bool>("checksFirst");
        QTest::newRow("one peer connection") << lk::LivekitTimings{}.singlePcPath << true;
        QTest::newRow("two, on /rtc") << QString() << false;
    }
    void aSlowListenerOfTheJoinDoesNotHoldUpTheAnswer()
    {
        QFETCH(QString, singlePcPath);
        QFETCH(bool, checksFirst);
        AnswerWatch answer;
        lk::LivekitTimings timings;
        timings.singlePcPath = singlePcPath;
        auto room = newRoom(timings);
        bool heard = false;
        bool answeredMeanwhile = false;
        bool checkingMeanwhile = false;
        connect(room.get(), &RoomClient::changed, this, [&] {
            if (heard || !room->localParticipant())
                return;
            heard = true;
            QElapsedTimer busy;
            busy.start();
            while ((!AnswerWatch::sent || (checksFirst && !AnswerWatch::checking)) && busy.elapsed() < 10'000)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            answeredMeanwhile = AnswerWatch::sent;
            checkingMeanwhile = AnswerWatch::checking;
        });
        QVERIFY(join(*room, "kv-karel", "Karel Kessmar"));
        QVERIFY(heard);
        QVERIFY(answeredMeanwhile);
        if (checksFirst)
            QVERIFY(checkingMeanwhile);
    }

    void dataBothWaysOnBothChannels()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "peer-d", "Dirk Data"));
        auto room = newRoom();
        // Listening starts before the join, so not even the first packet can be missed.
        Inbox inbox(*room);
        QVERIFY(join(*room, "kv-data", "Karel"));
        // Until the peer knows us it reports our packets without a sender.
        QVERIFY(peer.waitFor([](const QJsonObject &e) { return e.value("ev") == "joined" && e.value("identity") == "kv-data"; }));

        // Reliable, byte for byte (UTF-8 beyond ASCII, JSON as the call screen sends it).
        const QByteArray chat = QStringLiteral("{\"t\":\"chat\",\"n\":\"Karel\",\"m\":\"Hé, één 👋 \\\"quote\\\"\"}").toUtf8();
        kv::test::runTask(room->publishData(chat, true));
        QVERIFY(peerGot(peer, chat, "kv-data", "reliable"));

        // Lossy: may drop by contract, so a few tries; on loopback the first one arrives.
        const QByteArray react = QStringLiteral("{\"t\":\"react\",\"e\":\"🎉\"}").toUtf8();
        // Each try sends the packet again and waits up to 5 s, so the loop gives up after about 15
        // s. It stops at the first success.
        bool arrived = false;
        for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
            kv::test::runTask(room->publishData(react, false));
            arrived = peerGot(peer, react, "kv-data", "lossy", 5000);
        }
        QVERIFY(arrived);

        // From the peer: payload and sender arrive intact.
        const QByteArray fromPeer = QStringLiteral("{\"t\":\"chat\",\"n\":\"Dirk Data\",\"m\":\"hallo 🙂\"}").toUtf8();
        peer.sendData(fromPeer, true);
        QTRY_VERIFY_WITH_TIMEOUT(inbox.payloads.contains(fromPeer), 15'000);
        // The index of the payload gives its sender, as both lists are filled in the same handler.
        QCOMPARE(inbox.senders.at(inbox.payloads.indexOf(fromPeer)), QString("peer-d"));
        peer.sendData("lossy-from-peer", false);
        QTRY_VERIFY_WITH_TIMEOUT(inbox.payloads.contains("lossy-from-peer"), 15'000);
    }

    void burstOf200ArrivesCompleteAndInOrder()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "peer-b", "Bert Burst"));
        auto room = newRoom();
        Inbox inbox(*room);
        QVERIFY(join(*room, "kv-burst", "Karel"));

        QList<QByteArray> expected;
        // The payloads are numbered, ours0 to ours199, so a lost, doubled or swapped packet shows
        // up in the comparison as the exact place where the lists differ.
        for (int i = 0; i < 200; ++i)
            expected.append("ours" + QByteArray::number(i));
        for (const QByteArray &m : expected)
            kv::test::runTask(room->publishData(m, true));
        // Waits for the last packet only. On an ordered channel everything before it has been
        // reported by then, so the list collected below is complete; a gap is a real loss and not
        // a matter of timing.
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev") == "data" && QByteArray::fromBase64(e.value("b64").toString().toLatin1()) == "ours199";
        }));
        QList<QByteArray> received;
        for (const QJsonObject &e : peer.events("data"))
            received.append(QByteArray::fromBase64(e.value("b64").toString().toLatin1()));
        QCOMPARE(received, expected);

        // The peer sends these in one go, so they must also fit within the limit per sender that
        // aFloodingSenderIsHeldToItsRate tests. Lowering that limit too far could make this test
        // fail.
        peer.command({{"cmd", "burst"}, {"prefix", "theirs"}, {"count", 200}});
        QTRY_COMPARE_WITH_TIMEOUT(inbox.payloads.size(), 200, 20'000);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(inbox.payloads.at(i), "theirs" + QByteArray::number(i));
        QVERIFY(std::all_of(inbox.senders.cbegin(), inbox.senders.cend(), [](const QString &s) { return s == "peer-b"; }));
    }

    void firstPacketsOfANewcomerKeepTheirSender()
    {
        auto room = newRoom();
        Inbox inbox(*room);
        QVERIFY(join(*room, "kv-early", "Karel"));
        // The server announces a participant that publishes nothing up to 3 s late; its
        // first packets must still name it.
        NodePeer late;
        QVERIFY(startPeer(late, "peer-late", "Laat"));
        // Sent right after the start, without first waiting for peer-late to appear in
        // remoteParticipants(); waiting would hide the case this test is about.
        late.sendData("eerste", true);
        late.sendData("tweede", true);
        QTRY_COMPARE_WITH_TIMEOUT(inbox.payloads, (QList<QByteArray>{"eerste", "tweede"}), 15'000);
        // An unknown sender would be recorded as an empty string, so this fails if either packet
        // was delivered before its participant could be named.
        QCOMPARE(inbox.senders, (QStringList{"peer-late", "peer-late"}));
    }

    // One guest flooding the chat: its burst gets through, beyond that at most the steady rate,
    // the rest is dropped before it costs us anything; the call goes on and it is heard again.
    void aFloodingSenderIsHeldToItsRate()
    {
        NodePeer flooder;
        QVERIFY(startPeer(flooder, "peer-flood", "Vloed"));
        auto room = newRoom();
        Inbox inbox(*room);
        QVERIFY(join(*room, "kv-flooded", "Karel"));
        QCOMPARE(identities(room->remoteParticipants()), QStringList{"peer-flood"});
        // Derived from the room's own constant, so the flood stays three times the burst when the
        // limit is changed.
        const int sent = 3 * lk::LivekitRoom::kSenderBurst;
        QElapsedTimer clock;
        // Started before the command is sent, so the measured time is never shorter than the flood
        // itself and the upper bound errs on the generous side.
        clock.start();
        flooder.command({{"cmd", "burst"}, {"prefix", "f"}, {"count", sent}});
        QVERIFY(flooder.waitForEvent("sent", 60'000));
        QTest::qWait(1'000); // what is still on its way arrives
        const double seconds = clock.elapsed() / 1000.0;
        // The burst plus what the steady rate adds in the measured time, rounded down. For
        // example, with a burst of 100 and a rate of 10 per second, 2.5 s would allow 100 + 25 =
        // 125 of the 300 packets sent.
        const qsizetype allowed = lk::LivekitRoom::kSenderBurst + qsizetype(seconds * lk::LivekitRoom::kSenderRatePerSecond);
        qInfo() << inbox.payloads.size() << "of" << sent << "delivered in" << seconds << "s; allowed" << allowed;
        QVERIFY(inbox.payloads.size() >= lk::LivekitRoom::kSenderBurst);
        QVERIFY(inbox.payloads.size() <= allowed);
        // Needed next to the upper bound: if the flood took very long, allowed could exceed sent
        // and the check above would prove nothing. At least one packet must really have been
        // dropped.
        QVERIFY(inbox.payloads.size() < sent);
        // The start of the flood gets through; dropping begins only once the burst is used up.
        QCOMPARE(inbox.payloads.first(), QByteArray("f0"));
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        // A quiet second lets the sender earn new room at the steady rate, so that the next packet
        // is accepted.
        QTest::qWait(1'000);
        flooder.sendData("weer rustig", true);
        QTRY_VERIFY_WITH_TIMEOUT(inbox.payloads.contains("weer rustig"), 10'000);
    }

    void peerLeavesAndWeLeave()
    {
        NodePeer stays, goes;
        QVERIFY(startPeer(stays, "peer-stays", "Blijft"));
        QVERIFY(startPeer(goes, "peer-goes", "Gaat"));
        auto room = newRoom();
        QVERIFY(join(*room, "kv-leaver", "Karel"));
        QCOMPARE(room->remoteParticipants().size(), 2);

        // Created after the join, so it counts only the signals that come with the peer leaving.
        QSignalSpy changed(room.get(), &RoomClient::changed);
        goes.command({{"cmd", "leave"}});
        QTRY_COMPARE_WITH_TIMEOUT(identities(room->remoteParticipants()), QStringList{"peer-stays"}, 15'000);
        QVERIFY(changed.count() > 0);

        QElapsedTimer clock;
        // The 5 s limit runs from here and includes the time disconnect() takes.
        clock.start();
        kv::test::runTask(room->disconnect());
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QVERIFY(room->remoteParticipants().isEmpty());
        QCOMPARE(room->localParticipant(), nullptr);
        // The server is told, so the peer sees us go with its next participant batch (every
        // 3 s for participants that publish nothing) rather than after 15-20 s of ICE time-outs.
        QVERIFY2(stays.waitFor([](const QJsonObject &e) { return e.value("ev") == "left" && e.value("identity") == "kv-leaver"; },
                               int(std::max<qint64>(0, 5000 - clock.elapsed()))),
                 "peer did not see us leave within 5 s");
        // After leaving, publishing must fail loudly; a silent success would let the caller
        // believe the message was sent.
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(room->publishData("late", true)));
    }

    // Reconnecting first, then given up after the (shortened) limit.
    void killedServerReportsLostAndLeavesNoThread()
    {
        lk::LivekitTimings giveUpSoon;
        giveUpSoon.reconnectGiveUp = std::chrono::seconds(3);
        // Warm-up: GStreamer's process-wide threads (system clock, …) start once and stay.
        {
            auto warm = newRoom();
            QVERIFY(join(*warm, "kv-warm", "Warm"));
            kv::test::runTask(warm->disconnect());
        }
        // Taken after the warm-up, so the threads that stay for the whole process are already in
        // the set and do not count as left behind.
        const QSet<int> before = kv::test::threadIds();
        {
            // The inner block destroys the room before the threads are compared again. The
            // comparison is polled, since threads may need a moment to end.
            auto room = newRoom(giveUpSoon);
            QVERIFY(join(*room, "kv-victim", "Karel"));
            // Proves that the measurement works: if a running call added no threads here, the
            // check at the end would pass without meaning anything.
            QVERIFY(!(kv::test::threadIds() - before).isEmpty()); // webrtcbin, libnice, SCTP
            QSignalSpy changed(room.get(), &RoomClient::changed);
            m_server->kill();
            // The two states are awaited in order, so going straight to Lost without a try at
            // reconnecting fails the test.
            QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 5'000);
            QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Lost, 20'000);
            QVERIFY(changed.count() > 0);
            QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(room->publishData("nobody", true)));
            QElapsedTimer clock;
            clock.start();
            kv::test::runTask(room->disconnect()); // nothing left to leave: returns at once
            QVERIFY(clock.elapsed() < 10'000);
        }
        // Every thread the call started has ended.
        QTRY_VERIFY_WITH_TIMEOUT((kv::test::threadIds() - before).isEmpty(), 20'000);
    }

    void frozenServerIsLostAfterPingTimeout()
    {
        lk::LivekitTimings timings;
        // With a ping every 300 ms and a timeout of 1500 ms the silence should be noticed within a
        // few seconds, well inside the 10 s allowed below. A paused server does not close its
        // connection, so the missing answers are what gives it away.
        timings.pingInterval = std::chrono::milliseconds(300);
        timings.pingTimeout = std::chrono::milliseconds(1500);
        timings.reconnectGiveUp = std::chrono::seconds(3);
        auto room = newRoom(timings);
        QVERIFY(join(*room, "kv-frozen", "Karel"));
        m_server->pause();
        // The attempts hang on the frozen server too; none runs past the limit.
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Lost, 15'000);
        room.reset(); // must not wait for the silent server
        m_server->kill();
    }

    // A server that accepts and never answers: leaving while "Verbinden met server…" hangs
    // ends the connect at once (no validation request runs on), and so does going away.
    void leavingWhileAFrozenServerHangsTheConnect()
    {
        // Runs the same hang twice: first ended by disconnect(), then by destroying the room while
        // connect() is still waiting.
        for (const bool destroyInstead : {false, true}) {
            lk::LivekitTimings timings;
            // Far longer than the 5 s allowed below, so a connect that simply runs into its own
            // limit cannot pass for one that was aborted.
            timings.connect = std::chrono::seconds(30);
            auto room = std::make_unique<lk::LivekitRoom>(RoomOptions{}, timings);
            m_server->pause();
            QString failure;
            bool done = false;
            // The lambda captures nothing: url and token are copied into the coroutine, the rest
            // are references to locals that outlive it. After the co_await it must not touch r,
            // because in the second round the room is gone by then.
            auto attempt = [](RoomClient &r, QString url, QString token, QString &out, bool &finished) -> QCoro::Task<void> {
                try {
                    co_await r.connect(url, token);
                } catch (const RoomError &e) {
                    out = QString::fromUtf8(e.what());
                }
                finished = true;
            };
            // The coroutine starts running here and returns at its first wait; the event loop
            // carries it on. The task is kept in a variable while the test goes on to interrupt
            // it.
            auto task = attempt(*room, m_server->url(), QString::fromLatin1(m_server->token("kv-hung", "Karel", m_room)),
                                failure, done);
            // Gives the event loop time to bring the connect to the point where it hangs on the
            // paused server.
            QTest::qWait(500);
            QCOMPARE(room->connectionState(), ConnectionState::Connecting);
            QElapsedTimer clock;
            clock.start();
            if (destroyInstead)
                room.reset();
            else
                kv::test::runTask(room->disconnect());
            QTRY_VERIFY_WITH_TIMEOUT(done, 5'000);
            QVERIFY(clock.elapsed() < 5'000);
            // The exact text tells an aborted connect from a timeout or a network error, and it
            // must be the same for both ways of leaving.
            QCOMPARE(failure, QStringLiteral("verbinding afgebroken"));
            if (room)
                QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
            // The next round begins with a server that runs again and is then paused afresh.
            m_server->resume();
        }
    }

    // The second column is a part of the message, compared without regard to case, so the text
    // around it may change freely.
    void connectFailsWithTheReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong secret") << "secret" << "signature is invalid";
        QTest::newRow("expired") << "expired" << "expired";
        QTest::newRow("no server") << "closed" << "server niet bereikbaar";
    }

    void connectFailsWithTheReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // The address and a valid token are fetched while the server still runs; each case then
        // spoils exactly one thing.
        QString url = m_server->url();
        QByteArray token = m_server->token("kv-bad", "Karel", m_room);
        if (kind == "secret")
            token = kv::tools::mintLivekitToken(LivekitServer::kApiKey, "not-the-secret", "kv-bad", "Karel", m_room, 600);
        else if (kind == "expired")
            token = m_server->token("kv-bad", "Karel", m_room, -600);
        else
            m_server->kill();
        // connectError() is used here and not join(), because the test needs the text of the
        // error.
        auto room = newRoom();
        QSignalSpy changed(room.get(), &RoomClient::changed);
        const QString error = connectError(*room, url, token);
        QVERIFY2(error.contains(expected, Qt::CaseInsensitive), qPrintable(error));
        QVERIFY2(!error.contains(QString::fromLatin1(token)), "the token must not be shown");
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QCOMPARE(room->localParticipant(), nullptr);
        QVERIFY(changed.count() > 0); // Connecting, then back
    }

    // A peer connection made ahead of the join (while the app fetches the token) carries the
    // join when it suits and is still fresh; any other goes, and the join makes its own.
    void aJoinTakesThePeerConnectionMadeAheadOnlyWhenItSuits_data()
    {
        QTest::addColumn<QString>("preparedFor"); // "" : the server's own URL
        QTest::addColumn<int>("keepMs");
        QTest::addColumn<int>("waitMs"); // between preparing and joining
        QTest::addColumn<QString>("expected"); // the engine's line on the join's peer connection
        QTest::newRow("ready, offer in hand") << QString() << 20'000 << 500 << "prepared peer connection taken";
        QTest::newRow("asked for, not made yet") << QString() << 20'000 << 0 << "peer connection made";
        QTest::newRow("for a server not on loopback") << "wss://livekit.example.org" << 20'000 << 500
                                                       << "peer connection made";
        QTest::newRow("stale") << QString() << 100 << 500 << "peer connection made";
    }
    void aJoinTakesThePeerConnectionMadeAheadOnlyWhenItSuits()
    {
        QFETCH(QString, preparedFor);
        QFETCH(int, keepMs);
        QFETCH(int, waitMs);
        QFETCH(QString, expected);
        EngineLines log;
        lk::RtcEngine::prepareJoin(preparedFor.isEmpty() ? m_server->url() : preparedFor,
                                   std::chrono::milliseconds(keepMs));
        QVERIFY(lk::RtcEngine::joinPrepared());
        if (waitMs > 0) // (even a wait of 0 would let it be made)
            QTest::qWait(waitMs);
        QCOMPARE(lk::RtcEngine::joinPrepared(), keepMs > waitMs);

        auto ours = newRoom();
        auto other = newRoom();
        Inbox inboxOurs(*ours), inboxOther(*other);
        QVERIFY(join(*ours, "kv-ahead", "Anna"));
        QVERIFY(join(*other, "kv-other", "Bram"));
        // One join at most takes it; none is made later behind its back.
        QVERIFY(!lk::RtcEngine::joinPrepared());
        QTest::qWait(50);
        QVERIFY(!lk::RtcEngine::joinPrepared());
        const QStringList made = EngineLines::startingWith(QStringLiteral("prepared peer connection taken")) +
                                 EngineLines::startingWith(QStringLiteral("peer connection made"));
        QCOMPARE(made.size(), 2);
        QVERIFY2(made.first().startsWith(expected), qPrintable(made.join('\n')));
        QVERIFY2(made.last().startsWith(QLatin1String("peer connection made")), qPrintable(made.join('\n')));
        // Ready means with its offer: the socket opens at once.
        if (expected.startsWith(QLatin1String("prepared")))
            QVERIFY2(made.first().endsWith(QLatin1String("offer in hand")), qPrintable(made.first()));

        // Its data channels and media connection are those of the session.
        QTRY_COMPARE_WITH_TIMEOUT(identities(ours->remoteParticipants()), QStringList{"kv-other"}, 15'000);
        kv::test::runTask(ours->publishData("vooraf gemaakt", true));
        kv::test::runTask(other->publishData("terug", true));
        QTRY_COMPARE_WITH_TIMEOUT(inboxOther.payloads, QList<QByteArray>{"vooraf gemaakt"}, 15'000);
        QTRY_COMPARE_WITH_TIMEOUT(inboxOurs.payloads, QList<QByteArray>{"terug"}, 15'000);
    }

    void twoOfOurClientsExchangeData()
    {
        auto a = newRoom();
        auto b = newRoom();
        Inbox inboxA(*a), inboxB(*b);
        QVERIFY(join(*a, "kv-a", "Anna"));
        QVERIFY(join(*b, "kv-b", "Bram"));
        // Only a has to wait, as b joined later and must find a in the room as soon as its own
        // connect is done.
        QTRY_COMPARE_WITH_TIMEOUT(identities(a->remoteParticipants()), QStringList{"kv-b"}, 15'000);
        QCOMPARE(identities(b->remoteParticipants()), QStringList{"kv-a"});
        QCOMPARE(a->remoteParticipants().first()->name(), QString("Bram"));

        kv::test::runTask(a->publishData("van anna", true));
        kv::test::runTask(b->publishData("van bram", true));
        // The whole list is compared, so a packet that came back to its own sender or arrived
        // twice would fail as well.
        QTRY_COMPARE_WITH_TIMEOUT(inboxB.payloads, QList<QByteArray>{"van anna"}, 15'000);
        QTRY_COMPARE_WITH_TIMEOUT(inboxA.payloads, QList<QByteArray>{"van bram"}, 15'000);
        QCOMPARE(inboxB.senders, QStringList{"kv-a"});
        QCOMPARE(inboxA.senders, QStringList{"kv-b"});

        // The other client must notice an orderly leave too, not just the Node peers.
        kv::test::runTask(b->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(a->remoteParticipants().isEmpty(), 15'000);
    }

    void frameEncryptionIsRefusedNotFaked()
    {
        auto room = newRoom();
        QVERIFY(join(*room, "kv-media", "Karel"));
        // Encryption that cannot be provided has to throw: a caller who got no error would take
        // the call for encrypted.
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(room->setE2eeEnabled(true)));
        QCOMPARE(room->connectionState(), ConnectionState::Connected); // the call goes on
    }

    void encryptionOptionsDoNotBlockJoining()
    {
        RoomOptions options;
        options.e2ee = E2eeOptions{QStringLiteral("k").repeated(43)};
        // Built directly because newRoom() always passes empty options. It therefore runs with the
        // default timings.
        lk::LivekitRoom room(options);
        QVERIFY(join(room, "kv-e2ee", "Karel"));
    }
};

// No GUI is involved, so the tests run with a plain QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestLivekitRoom)
#include "tst_livekit_room.moc"
