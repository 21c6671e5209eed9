// The call screen on our real room client, against livekit-server and the Node SDK peer.
#include "livekit_fixture.h"
#include "livekit_token.h"
#include "platform/livekit/livekit_room_factory.h"
#include "screens/livekit_call_state.h"
#include "test_services.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kv;
using kv::test::LivekitServer;
using kv::test::NodePeer;

// Drives the call state from begin() to leaving, with a real server in between and the Node peer
// reporting what reaches the other side. Each test gets a fresh server and room name from init();
// makeCall() only fills in the state's properties, and nothing connects until begin(). The tests
// set the room factory in their TestServices before that call. They also declare the services
// before the call state, so the state is destroyed first.
class TestLivekitCall : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    QString m_room;

    // Needs the server and room name that init() made. The values are set by property name, as
    // text; without a meeting key e2eeKey is set to an empty string.
    std::unique_ptr<LivekitCallState> makeCall(const QByteArray &token, const QByteArray &meetingKey = {})
    {
        auto state = std::make_unique<LivekitCallState>();
        state->setProperty("roomName", m_room);
        state->setProperty("title", QStringLiteral("Overleg"));
        state->setProperty("token", QString::fromLatin1(token));
        state->setProperty("serverUrl", m_server->url());
        state->setProperty("e2eeKey", QString::fromLatin1(meetingKey));
        return state;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() makes QTest skip all the tests of the class, so init() does not
        // try to start a server that is not there.
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("call"));
    }

    // QTest calls this after a failed test too, so a server does not live on into the next test.
    void cleanup() { m_server.reset(); }

    void chatFromThePeerBecomesAnEntryAndOurReactionReachesIt_data()
    {
        QTest::addColumn<QByteArray>("meetingKey");
        QTest::newRow("plain") << QByteArray();
        // The peer encrypts its data packets with the meeting key, as newer official clients do.
        QTest::newRow("encrypted") << QByteArray("t0cG1m9QpZ4x8Vb2Lr7WsYk3Jd5Hf6Ne-Ua_Oi1Eh0c");
    }

    void chatFromThePeerBecomesAnEntryAndOurReactionReachesIt()
    {
        QFETCH(QByteArray, meetingKey);
        kv::test::TestServices env;
        env.services.roomFactory = room::livekitRoomFactory();
        NodePeer peer;
        QString error;
        kv::test::PeerOptions options;
        options.meetingKey = meetingKey;
        QVERIFY2(peer.start(m_server->url(), m_server->token("peer-chat", "Petra", m_room), options, &error),
                 qPrintable(error));

        auto call = makeCall(m_server->token("kv-call", "Karel", m_room), meetingKey);
        call->begin();
        QTRY_VERIFY_WITH_TIMEOUT(call->room() && call->room()->connectionState() == room::ConnectionState::Connected,
                                 20'000);
        // The two are our own participant and the peer, so the message below is not sent before
        // the call knows its sender.
        QTRY_COMPARE_WITH_TIMEOUT(call->participantObjects().size(), 2, 15'000);

        const QByteArray chat = QJsonDocument(QJsonObject{{"t", "chat"}, {"n", "Petra P."}, {"m", "Goedemorgen 👋"}})
                                    .toJson(QJsonDocument::Compact);
        peer.sendData(chat, true);
        QTRY_COMPARE_WITH_TIMEOUT(call->chat().size(), 1, 15'000);
        const QVariantMap entry = call->chat().first().toMap();
        // The name comes from the message's "n" field: the peer's token says "Petra", the message
        // "Petra P.", and the entry has to show the latter.
        QCOMPARE(entry.value("name").toString(), QStringLiteral("Petra P."));
        QCOMPARE(entry.value("text").toString(), QStringLiteral("Goedemorgen 👋"));
        QCOMPARE(entry.value("me").toBool(), false);
        QCOMPARE(call->unread(), 1);

        // A reaction leaves over the lossy channel, as the call screen sends it.
        QVERIFY(peer.waitFor([](const QJsonObject &e) { return e.value("ev") == "joined" && e.value("identity") == "kv-call"; }));
        call->sendReaction(QStringLiteral("🎉"));
        const auto got = peer.waitFor([](const QJsonObject &e) { return e.value("ev") == "data"; });
        QVERIFY(got);
        QCOMPARE(got->value("kind").toString(), QStringLiteral("lossy"));
        QCOMPARE(got->value("from").toString(), QStringLiteral("kv-call"));
        // The peer reports the payload as base64 inside its JSON event. Bytes that are not valid
        // JSON would give an empty object here, and the comparisons below would fail.
        const QJsonObject react = QJsonDocument::fromJson(QByteArray::fromBase64(got->value("b64").toString().toLatin1())).object();
        QCOMPARE(react.value("t").toString(), QStringLiteral("react"));
        QCOMPARE(react.value("e").toString(), QStringLiteral("🎉"));

        call.reset(); // the screen closes: the room leaves
        QVERIFY(peer.waitFor([](const QJsonObject &e) { return e.value("ev") == "left" && e.value("identity") == "kv-call"; }));
    }

    void rejectedTokenShowsTheServersReason()
    {
        kv::test::TestServices env;
        env.services.roomFactory = room::livekitRoomFactory();
        // The API key is the one the server knows and only the secret differs, so the refusal is
        // about the signature and not about an unknown key.
        const QByteArray bad = kv::tools::mintLivekitToken(LivekitServer::kApiKey, "wrong-secret", "kv-bad", "Karel", m_room, 600);
        auto call = makeCall(bad);
        call->begin();
        QTRY_VERIFY_WITH_TIMEOUT(call->status().startsWith(QStringLiteral("Fout: ")), 20'000);
        // Asking for this particular reason keeps another failure, such as a server that cannot be
        // reached, from passing as a rejected token.
        QVERIFY2(call->status().contains(QStringLiteral("signature is invalid")), qPrintable(call->status()));
        // The status is text for the screen, so the refused token must not be repeated in it.
        QVERIFY(!call->status().contains(QString::fromLatin1(bad)));
        QVERIFY(call->participantObjects().isEmpty());
    }
};

// Supplies main() with the application object and runs the private slots. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestLivekitCall)
#include "tst_livekit_call.moc"
