// End-to-end encryption of media and data with the meeting key, against a real
// livekit-server and LiveKit's own clients (the Node SDK; the web client in headless Chromium
// where it is installed) using their shared-key encryption.
#include "livekit_fixture.h"
#include "room_test_helpers.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "test_media_devices.h"

#include <QJsonArray>
#include <QTest>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;
using kv::test::PeerCounts;
using kv::test::PeerKind;
using kv::test::PeerOptions;
using kv::test::framesOf;
using kv::test::publicationOf;
using kv::test::remote;
using kv::test::samplesOf;

namespace {

// Two meeting keys as the backend makes them: 32 random bytes, base64url without padding.
const QByteArray kKey = "t0cG1m9QpZ4x8Vb2Lr7WsYk3Jd5Hf6Ne-Ua_Oi1Eh0c";
const QByteArray kOtherKey = "Zq9Xw8Ve7Ut6Sr5Qp4On3Ml2Kj1Ih0Gf-Ed_Cb9Az8y";

// Out of line: inlined into a test, GCC 12 with the sanitizers sees the optional's payload
// as maybe-uninitialized.
[[gnu::noinline]] RoomOptions optionsWithKey(const QString &key)
{
    RoomOptions options;
    options.e2ee = E2eeOptions{key};
    return options;
}

bool hasEvent(const NodePeer &peer, const QString &ev, const std::function<bool(const QJsonObject &)> &match)
{
    for (const QJsonObject &e : peer.events(ev)) {
        if (match(e))
            return true;
    }
    return false;
}

} // namespace

class TestLivekitE2ee : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    QString m_room;

    std::unique_ptr<lk::LivekitRoom> newRoom(const QByteArray &key)
    {
        const RoomOptions options = key.isEmpty() ? RoomOptions{} : optionsWithKey(QString::fromLatin1(key));
        lk::LivekitTimings timings;
        timings.connect = std::chrono::seconds(20);
        return std::make_unique<lk::LivekitRoom>(options, timings, std::make_shared<kv::test::TestMediaDevices>());
    }

    bool join(RoomClient &room, const QString &identity)
    {
        try {
            kv::test::runTask(room.connect(m_server->url(), QString::fromLatin1(m_server->token(identity, identity, m_room))));
        } catch (const RoomError &e) {
            qWarning() << "connect failed:" << e.what();
            return false;
        }
        return room.connectionState() == ConnectionState::Connected;
    }

    bool startPeer(NodePeer &peer, const QByteArray &key, PeerKind kind = PeerKind::Node)
    {
        PeerOptions options;
        options.kind = kind;
        options.meetingKey = key;
        options.encryptData = true;
        QString error;
        if (!peer.start(m_server->url(), m_server->token("guest", "guest", m_room), options, &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // Both sides publish: the peer a pattern and a tone, we the test camera and microphone.
    bool publishBoth(NodePeer &peer, RoomClient &room)
    {
        if (!peer.waitFor([](const QJsonObject &e) {
                return e.value("ev").toString() == "joined" && e.value("identity").toString() == "kv-me";
            }))
            return false;
        if (!peer.publish(640, 360, 30, true))
            return false;
        kv::test::runTask(room.setMicrophoneEnabled(true));
        kv::test::runTask(room.setCameraEnabled(true));
        // Shown, as the call screen would: only then does the server send the picture.
        if (!QTest::qWaitFor([&] {
                Publication *camera = publicationOf(remote(room, "guest"), TrackSource::Camera);
                return camera && camera->track();
            }, 20'000))
            return false;
        publicationOf(remote(room, "guest"), TrackSource::Camera)->track()->addVideoSink(&m_view.sink);
        return true;
    }

    kv::test::FrameCounter m_view;

private slots:
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("e2ee"));
    }

    void cleanup()
    {
        m_server.reset();
        m_view.frames = 0;
    }

    void sameKeyDecodesBothWays_data()
    {
        QTest::addColumn<bool>("web");
        QTest::newRow("node sdk") << false;
        QTest::newRow("web client") << true;
    }

    // One key on both sides: each decodes the other's picture and sound, and the tracks say
    // they are encrypted. The peer's decryptor never meets a clear frame from us.
    void sameKeyDecodesBothWays()
    {
        QFETCH(bool, web);
        const PeerKind kind = web ? PeerKind::Web : PeerKind::Node;
        QString why;
        if (!NodePeer::available(kind, &why))
            QSKIP(qPrintable(why));
        NodePeer peer;
        QVERIFY(startPeer(peer, kKey, kind));
        auto room = newRoom(kKey);
        QVERIFY(join(*room, "kv-me"));
        kv::test::runTask(room->setE2eeEnabled(true));
        QVERIFY(publishBoth(peer, *room));

        QTRY_VERIFY_WITH_TIMEOUT(m_view.frames > 60, 30'000);
        QCOMPARE(m_view.size, QSize(640, 360));
        QTRY_VERIFY_WITH_TIMEOUT(samplesOf(publicationOf(remote(*room, "guest"), TrackSource::Microphone)) > 48'000,
                                 20'000);
        const auto counts = peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "camera").frames > 60 && c.track("kv-me", "microphone").samples > 48'000;
        }, 30'000);
        QVERIFY2(counts, qPrintable(peer.log()));
        qInfo() << "peer decodes our camera at" << counts->track("kv-me", "camera").width << "x"
                << counts->track("kv-me", "camera").height;
        QCOMPARE(counts->track("kv-me", "camera").width, 1280);

        // What the server announced of each side's tracks.
        const auto sources = peer.sources();
        QVERIFY(sources);
        int ours = 0;
        for (const auto &pub : *sources) {
            if (pub.identity == "kv-me") {
                QCOMPARE(pub.encryption, QStringLiteral("gcm"));
                ++ours;
            }
        }
        QCOMPARE(ours, 2);
        for (Publication *pub : remote(*room, "guest")->publications()) {
            QVERIFY(static_cast<lk::LivekitPublication *>(pub)->encrypted());
            QVERIFY(!pub->undecryptable());
        }
        if (kind == PeerKind::Node) {
            // Its frame cryptors for our tracks report OK, and never a failure.
            QVERIFY(peer.waitFor([](const QJsonObject &e) {
                return e.value("ev").toString() == "e2ee_state" && e.value("identity").toString() == "kv-me" &&
                       e.value("state").toString() == "ok";
            }));
            QVERIFY2(!hasEvent(peer, "e2ee_state", [](const QJsonObject &e) {
                return e.value("identity").toString() == "kv-me" && e.value("state").toString() != "ok" &&
                       e.value("state").toString() != "new";
            }), "the peer met a frame of ours it could not decrypt");
        }
        // The level of our encrypted sound still reaches the server: it names us as speaking.
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev").toString() == "active_speakers" &&
                   e.value("identities").toArray().contains(QJsonValue("kv-me"));
        }, 20'000));
        QVERIFY(peer.events("encryption_error").isEmpty());

        // Data: the peer encrypts its packets with the key, we read them; ours reach it.
        QList<QPair<QByteArray, QString>> received;
        QObject::connect(room.get(), &RoomClient::dataReceived, room.get(), [&](const QByteArray &payload, Participant *from) {
            received.append({payload, from ? from->identity() : QString()});
        });
        peer.sendData("hallo van de gast", true);
        QTRY_VERIFY_WITH_TIMEOUT(received.contains(qMakePair(QByteArray("hallo van de gast"), QStringLiteral("guest"))),
                                 10'000);
        kv::test::runTask(room->publishData("hallo terug", true));
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev").toString() == "data" && e.value("from").toString() == "kv-me" &&
                   QByteArray::fromBase64(e.value("b64").toString().toLatin1()) == "hallo terug";
        }));
    }

    // Another key on each side: nothing decodes anywhere, our tile's publication says it
    // cannot decrypt, the peer's data is dropped, and the call goes on.
    void differentKeysShowNothing()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, kOtherKey));
        auto room = newRoom(kKey);
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(publishBoth(peer, *room));

        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*room, "guest"), TrackSource::Microphone) &&
                                     publicationOf(remote(*room, "guest"), TrackSource::Microphone)->undecryptable(),
                                 20'000);
        // The peer receives our tracks (the Node SDK reports no per-frame failures of received
        // tracks; it only never reports them OK, and decodes nothing of them: checked below).
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev").toString() == "subscribed" && e.value("identity").toString() == "kv-me" &&
                   e.value("source").toString() == "camera";
        }, 20'000));
        QList<QByteArray> received;
        QObject::connect(room.get(), &RoomClient::dataReceived, room.get(),
                         [&](const QByteArray &payload, Participant *) { received.append(payload); });
        peer.sendData("onleesbaar", true);
        QTest::qWait(5'000); // media has flowed for a while by now, and the packet has come and gone
        QCOMPARE(framesOf(publicationOf(remote(*room, "guest"), TrackSource::Camera)), 0u);
        QCOMPARE(m_view.frames, 0); // no picture at all, clear or garbled
        QCOMPARE(samplesOf(publicationOf(remote(*room, "guest"), TrackSource::Microphone)), 0u);
        QVERIFY(received.isEmpty());
        const auto counts = peer.counts();
        QVERIFY(counts);
        QCOMPARE(counts->track("kv-me", "camera").frames, 0);
        // Our tone never plays there: at most a blip while its decryptor starts (seen: 40 ms),
        // where seconds of it have been sent.
        QVERIFY2(counts->track("kv-me", "microphone").loudSamples < 48'000 / 2,
                 qPrintable(QString::number(counts->track("kv-me", "microphone").loudSamples)));
        QVERIFY(!hasEvent(peer, "e2ee_state", [](const QJsonObject &e) {
            return e.value("identity").toString() == "kv-me" && e.value("state").toString() == "ok";
        }));
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
    }

    // Switching encryption is only ever confirming what the meeting's key decides.
    void encryptionFollowsTheMeetingKey()
    {
        auto keyed = newRoom(kKey);
        QVERIFY(join(*keyed, "kv-me"));
        kv::test::runTask(keyed->setE2eeEnabled(true));
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(keyed->setE2eeEnabled(false)));
        auto plain = newRoom({});
        QVERIFY(join(*plain, "kv-other"));
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(plain->setE2eeEnabled(true)));
        lk::LivekitRoom missing(optionsWithKey(QString()));
        QVERIFY_THROWS_EXCEPTION(RoomError, kv::test::runTask(missing.connect(m_server->url(), "x")));
    }
};

QTEST_MAIN(TestLivekitE2ee)
#include "tst_livekit_e2ee.moc"
