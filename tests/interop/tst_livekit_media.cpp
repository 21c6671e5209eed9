// Sound and picture through our room client, against a real livekit-server with LiveKit's
// own Node SDK as the other participant. Sources are live test patterns and tones.
#include "livekit_fixture.h"
#include "room_test_helpers.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_track.h"
#include "platform/livekit/media/audio_send_chain.h"
#include "test_media_devices.h"
#include "xvfb_process.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;
using kv::test::PeerCounts;

using kv::test::FrameCounter;
using kv::test::publicationOf;
using kv::test::remote;
using kv::test::runValue;
using kv::test::samplesOf;

class TestLivekitMedia : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    // Set by init() before the test body runs. join() and startPeer() both pass it on, and that is
    // what brings our client and the guest together in one room.
    QString m_room;

    std::unique_ptr<lk::LivekitRoom> newRoom(kv::test::TestMediaOptions media = {}, RoomOptions options = {},
                                            QString singlePcPath = lk::LivekitTimings{}.singlePcPath)
    {
        lk::LivekitTimings timings;
        timings.connect = std::chrono::seconds(20);
        timings.singlePcPath = singlePcPath;
        return std::make_unique<lk::LivekitRoom>(options, timings,
                                                 std::make_shared<kv::test::TestMediaDevices>(media));
    }

    // A camera small enough for the machine's two cores to carry both sides.
    static RoomOptions smallCamera()
    {
        RoomOptions small;
        // 320 x 180 is 57,600 pixels against the 921,600 of the 1280 x 720 picture that newRoom()
        // without options sends: a sixteenth of the work per frame.
        small.camera.width = 320;
        small.camera.height = 180;
        return small;
    }

    // The identity given here is the name the tests look up afterwards, both in the peer's counts
    // ("kv-me") and through remote() on our other client.
    bool join(RoomClient &room, const QString &identity) { return kv::test::joinRoom(room, *m_server, identity, m_room); }

    // Starts the peer without options, so it has no meeting key. The reason for a failure goes to
    // the log, since the caller's QVERIFY shows no more than that the call returned false.
    bool startPeer(NodePeer &peer, const QString &identity)
    {
        QString error;
        if (!peer.start(m_server->url(), m_server->token(identity, identity, m_room), &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    static bool peerSeesUs(NodePeer &peer, const QString &identity)
    {
        return peer
            .waitFor([&](const QJsonObject &e) {
                return e.value("ev").toString() == "joined" && e.value("identity").toString() == identity;
            })
            .has_value();
    }

    // The peer reports a payload as base64 inside JSON, so it is decoded before the comparison.
    // The sender has to match as well: the same bytes from another participant do not count.
    static bool peerGotData(NodePeer &peer, const QByteArray &payload, const QString &from)
    {
        return peer
            .waitFor([&](const QJsonObject &e) {
                return e.value("ev").toString() == "data" && e.value("from").toString() == from &&
                       QByteArray::fromBase64(e.value("b64").toString().toLatin1()) == payload;
            })
            .has_value();
    }

    // Like a tile: a sink on the track of a participant's camera publication, following the
    // track wherever it moves.
    struct ShownCamera {
        FrameCounter counter;
        QPointer<Track> shownOn;
        ~ShownCamera()
        {
            if (shownOn)
                shownOn->removeVideoSink(&counter.sink);
        }
        int follow(RoomClient &room, const QString &identity)
        {
            Publication *camera = publicationOf(remote(room, identity), TrackSource::Camera);
            Track *now = camera ? camera->track() : nullptr;
            if (now != shownOn) {
                if (shownOn)
                    shownOn->removeVideoSink(&counter.sink);
                if (now)
                    now->addVideoSink(&counter.sink);
                shownOn = now;
            }
            return counter.frames;
        }
    };

private slots:
    // A QSKIP in initTestCase() skips the whole class, so a machine without the LiveKit parts
    // reports a skip and not a row of failures.
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // Runs before each test method and again for each data row, so the two rows of
    // twoOfOurClientsSeeAndHearEachOther have separate servers and rooms.
    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("media"));
    }

    // Runs after the test method has returned, also when a failed check returned early. The peer
    // and the rooms are locals of that method, so they are gone before the server stops.
    void cleanup() { m_server.reset(); }

    // A guest's camera must not cut us off: data keeps flowing both ways while its media
    // arrives, and the media is decoded and shown.
    void peerMediaIsRenderedAndDataKeepsFlowing()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        auto room = newRoom();
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(peerSeesUs(peer, "kv-me")); // its SDK names a sender only once it knows it
        QVERIFY(peer.publish(640, 360, 30, true));

        // Waits for the track as well as the publication: a publication can be there while its
        // track is still null, and the line that adds the sink dereferences both without a check.
        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*room, "guest"), TrackSource::Camera) &&
                                     publicationOf(remote(*room, "guest"), TrackSource::Camera)->track(),
                                 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*room, "guest"), TrackSource::Microphone) &&
                                     publicationOf(remote(*room, "guest"), TrackSource::Microphone)->track(),
                                 20'000);
        FrameCounter counter;
        publicationOf(remote(*room, "guest"), TrackSource::Camera)->track()->addVideoSink(&counter.sink);

        QList<QByteArray> received;
        // Connected before the guest sends anything, so that the "start" packet cannot arrive
        // unseen.
        QObject::connect(room.get(), &RoomClient::dataReceived, room.get(),
                         [&](const QByteArray &payload, Participant *) { received.append(payload); });
        // The whole window: media flows, data both ways at its start and at its end.
        for (const QByteArray &tag : {QByteArray("start"), QByteArray("end")}) {
            // The tag makes the payloads of the two passes differ, so "from-guest-start" still in
            // the list cannot satisfy the wait for "from-guest-end".
            peer.sendData("from-guest-" + tag, true);
            QTRY_VERIFY_WITH_TIMEOUT(received.contains("from-guest-" + tag), 10'000);
            kv::test::runTask(room->publishData("from-kv-" + tag, true));
            QVERIFY(peerGotData(peer, "from-kv-" + tag, "kv-me"));
            // The pause falls between the two exchanges, so the second one proves that data still
            // passes after half a minute of media. qWait() keeps the event loop running; a plain
            // sleep would hold up the signals this test counts on.
            if (tag == "start")
                QTest::qWait(30'000);
        }
        QVERIFY2(counter.frames > 300, qPrintable(QString::number(counter.frames))); // ≥ 10 fps over 30 s
        QCOMPARE(counter.size, QSize(640, 360));
        // 48,000 samples make one second, so this asks for 960,000: twenty seconds of sound out of
        // a window of at least thirty.
        QVERIFY(samplesOf(publicationOf(remote(*room, "guest"), TrackSource::Microphone)) > 48'000 * 20);
        // A speaking guest (its tone) shows up as such.
        QTRY_VERIFY_WITH_TIMEOUT(remote(*room, "guest")->speaking(), 10'000);
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
    }

    void ourCameraAndMicrophoneReachThePeer()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        auto room = newRoom();
        QVERIFY(join(*room, "kv-me"));
        kv::test::runTask(room->setMicrophoneEnabled(true));
        kv::test::runTask(room->setCameraEnabled(true));
        const auto pubs = room->localParticipant()->publications();
        QCOMPARE(pubs.size(), 2);
        QVERIFY(publicationOf(room->localParticipant(), TrackSource::Camera)->track()); // our preview

        const auto first = peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "camera").frames > 30 && c.track("kv-me", "microphone").samples > 48'000;
        }, 30'000);
        QVERIFY2(first, qPrintable(peer.log()));
        QTest::qWait(10'000);
        const auto later = peer.counts();
        QVERIFY(later);
        const double fps = kv::test::framesPerSecond(*first, *later, "kv-me");
        qInfo() << "peer decodes our camera at" << fps << "fps," << later->track("kv-me", "camera").width << "x"
                << later->track("kv-me", "camera").height;
        QVERIFY2(fps >= 20.0, qPrintable(QString::number(fps)));
        QCOMPARE(later->track("kv-me", "camera").width, 1280);
        QCOMPARE(later->track("kv-me", "camera").height, 720);
        const qint64 audio = later->track("kv-me", "microphone").samples - first->track("kv-me", "microphone").samples;
        QVERIFY2(audio > 48'000 * 9, qPrintable(QString::number(audio))); // continuous for 10 s
        const auto sources = peer.sources();
        QVERIFY(sources);
        QStringList seen;
        for (const auto &pub : *sources) {
            seen.append(pub.source);
            QCOMPARE(pub.encryption, QStringLiteral("none")); // a meeting without a key
        }
        seen.sort();
        QCOMPARE(seen, (QStringList{"camera", "microphone"}));
        // The server's receiver reports on our sound reach its encoder, which on loopback
        // loses nothing and so codes no FEC.
        auto *mic = dynamic_cast<lk::LocalMediaTrack *>(
            publicationOf(room->localParticipant(), TrackSource::Microphone)->track());
        QVERIFY(mic && mic->audioChain());
        QVERIFY2(mic->audioChain()->ssrc() != 0, "no SSRC read from the payloader");
        QVERIFY(QTest::qWaitFor([&] { return mic->audioChain()->lossReports() > 0; }, 10'000));
        QCOMPARE(mic->audioChain()->expectedLossPercent(), 0);
        // Our level rides in the audio packets: the server names us among the active speakers.
        QVERIFY(peer.waitFor([](const QJsonObject &e) {
            return e.value("ev").toString() == "active_speakers" &&
                   e.value("identities").toArray().contains(QJsonValue("kv-me"));
        }, 20'000));
    }

    // The server rates each connection from the media it carries; with sound and picture both
    // ways on loopback it rates everyone well, on our side and on the guest's.
    void connectionQualityComesFromTheServerWithMedia()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        auto room = newRoom({}, smallCamera());
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(peerSeesUs(peer, "kv-me"));
        // Before any media the server rates nobody.
        QCOMPARE(room->localParticipant()->quality(), ConnectionQuality::Unknown);
        // Both ratings are read before either side publishes. Once media flows the server may rate
        // at any moment, and Unknown could no longer be expected.
        QCOMPARE(remote(*room, "guest")->quality(), ConnectionQuality::Unknown);

        kv::test::runTask(room->setMicrophoneEnabled(true));
        kv::test::runTask(room->setCameraEnabled(true));
        QVERIFY(peer.publish(320, 180, 15, true));
        QVERIFY(peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "camera").frames > 30 && c.track("kv-me", "microphone").samples > 48'000;
        }, 30'000));
        // Excellent and Good both pass, as the server may settle on either. Unknown does not, so
        // the wait below cannot succeed before a rating has come in.
        const auto rated = [](ConnectionQuality q) {
            return q == ConnectionQuality::Excellent || q == ConnectionQuality::Good;
        };
        // Ratings come in some time after the media starts, so both are polled until they are good
        // at the same moment. On a timeout the message gives the two enum values as numbers.
        QTRY_VERIFY2_WITH_TIMEOUT(rated(room->localParticipant()->quality()) &&
                                      rated(remote(*room, "guest")->quality()),
                                  qPrintable(QString("ours %1, guest %2")
                                                 .arg(int(room->localParticipant()->quality()))
                                                 .arg(int(remote(*room, "guest")->quality()))),
                                  30'000);
        // And the guest's SDK hears the same about us.
        QVERIFY2(peer.waitFor([](const QJsonObject &e) {
            // Earlier, poorer ratings do no harm: the wait passes over them until an event about
            // us says excellent or good.
            const QString q = e.value("quality").toString();
            return e.value("ev").toString() == "quality" && e.value("identity").toString() == "kv-me" &&
                   (q == "excellent" || q == "good");
        }, 30'000), qPrintable(peer.log()));
    }

    void muteShowsOnBothSides()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        auto room = newRoom({}, smallCamera());
        QVERIFY(join(*room, "kv-me"));
        kv::test::runTask(room->setMicrophoneEnabled(true));
        kv::test::runTask(room->setCameraEnabled(true));
        // Both tracks reached the peer first: a mute then is news to it, not its first view.
        QVERIFY(peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "camera").frames > 5 && c.track("kv-me", "microphone").samples > 4800;
        }, 30'000));
        auto peerSees = [&](const QString &source, bool muted) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 15'000) {
                if (const auto list = peer.sources()) {
                    for (const auto &pub : *list) {
                        if (pub.identity == "kv-me" && pub.source == source && pub.muted == muted)
                            return true;
                    }
                }
                QTest::qWait(300);
            }
            return false;
        };
        kv::test::runTask(room->setMicrophoneEnabled(false));
        QVERIFY(peerSees("microphone", true));
        QVERIFY(room->localParticipant()->isMuted());
        kv::test::runTask(room->setCameraEnabled(false));
        QVERIFY(peerSees("camera", true));
        kv::test::runTask(room->setMicrophoneEnabled(true));
        QVERIFY(peerSees("microphone", false));
        kv::test::runTask(room->setCameraEnabled(true));
        QVERIFY(peerSees("camera", false));
        QCOMPARE(room->localParticipant()->publications().size(), 2); // muting never republishes

        // And the other way round.
        QVERIFY(peer.publish(320, 180, 15, true));
        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*room, "guest"), TrackSource::Microphone), 15'000);
        QVERIFY(!remote(*room, "guest")->isMuted());
        QVERIFY(peer.setMuted("audio", true));
        QTRY_VERIFY_WITH_TIMEOUT(remote(*room, "guest")->isMuted(), 10'000);
        QVERIFY(peer.setMuted("audio", false));
        QTRY_VERIFY_WITH_TIMEOUT(!remote(*room, "guest")->isMuted(), 10'000);

        // Its camera muted and unmuted: the picture comes back.
        ShownCamera shown;
        QTRY_VERIFY_WITH_TIMEOUT(shown.follow(*room, "guest") > 5, 15'000);
        auto cameraMuted = [&] {
            Publication *camera = publicationOf(remote(*room, "guest"), TrackSource::Camera);
            return camera && camera->muted();
        };
        QVERIFY(peer.setMuted("video", true));
        QTRY_VERIFY_WITH_TIMEOUT(cameraMuted(), 10'000);
        QVERIFY(peer.setMuted("video", false));
        QTRY_VERIFY_WITH_TIMEOUT(!cameraMuted(), 10'000);
        const int beforeUnmute = shown.counter.frames;
        QTRY_VERIFY_WITH_TIMEOUT(shown.follow(*room, "guest") > beforeUnmute + 5, 15'000);
    }

    void screenShareReachesThePeerAndStops()
    {
        // Declared first and so destroyed last: the X display outlives the room that captures from
        // it.
        kv::test::XvfbProcess xvfb;
        if (!xvfb.start())
            QSKIP("Xvfb not available");
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        kv::test::TestMediaOptions media;
        // Points the test devices at the virtual display, so the share has a known size whatever
        // desktop the test runs on.
        media.xDisplay = xvfb.displayName();
        auto room = newRoom(media);
        QVERIFY(join(*room, "kv-me"));
        ScreenShareCaptureOptions options;
        // Creating and publishing are separate steps. The test keeps its own handle to the track,
        // which it needs again at the end to stop the capture.
        auto track = runValue(room->createScreenShareTrack("screen:0", options));
        QVERIFY(track);
        Publication *pub = runValue(room->publishVideoTrack(track));
        QVERIFY(pub && !pub->sid().isEmpty());
        QCOMPARE(pub->source(), TrackSource::ScreenShare);

        const auto first = peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "screen_share").frames > 10;
        }, 30'000);
        QVERIFY2(first, qPrintable(peer.log()));
        QTest::qWait(4'000);
        const auto later = peer.counts();
        QVERIFY(later);
        // Measured like the camera's rate, between two snapshots at least 4 s apart. With the
        // bounds below, 40 frames in 4 s give 10 fps and pass, while 80 would give 20 and fail.
        const double fps = kv::test::framesPerSecond(*first, *later, "kv-me", "screen_share");
        const auto shared = later->track("kv-me", "screen_share");
        qInfo() << "peer receives our screen at" << fps << "fps," << shared.width << "x" << shared.height;
        QVERIFY(fps > 3.0 && fps <= 16.0); // at most 15 fps, measured with a little slack
        QVERIFY(shared.width <= 1920 && shared.height <= 1080);
        QCOMPARE(QSize(shared.width, shared.height), QSize(1280, 800)); // the Xvfb screen, not enlarged

        // Copied before unpublishing, because pub is not used after that; the peer's event is
        // matched by this id.
        const QString sid = pub->sid();
        kv::test::runTask(room->unpublishTrack(sid));
        kv::test::runTask(room->stopTrack(track));
        QVERIFY(!publicationOf(room->localParticipant(), TrackSource::ScreenShare));
        // Either event will do, since both tell that the track has gone from the peer. Matching on
        // the sid keeps an event about another track from passing.
        QVERIFY(peer.waitFor([&](const QJsonObject &e) {
                        return (e.value("ev").toString() == "track_unpublished" ||
                                e.value("ev").toString() == "unsubscribed") &&
                               e.value("sid").toString() == sid;
                    }, 20'000)
                    .has_value());
    }

    void twoOfOurClientsSeeAndHearEachOther_data()
    {
        QTest::addColumn<QString>("meetingKey");
        QTest::newRow("clear") << QString();
        // Both clients get this same key, so the media has to survive encryption on one side and
        // decryption on the other.
        QTest::newRow("meeting key") << QStringLiteral("t0cG1m9QpZ4x8Vb2Lr7WsYk3Jd5Hf6Ne-Ua_Oi1Eh0c");
    }

    void twoOfOurClientsSeeAndHearEachOther()
    {
        QFETCH(QString, meetingKey);
        RoomOptions small = smallCamera();
        // In the "clear" row e2ee stays unset; the rest of the test is the same for both rows.
        if (!meetingKey.isEmpty())
            small.e2ee = E2eeOptions{meetingKey};
        kv::test::TestMediaOptions low;
        // Client a plays a 300 Hz tone, b the default one. The checks below count samples and do
        // not tell the tones apart.
        low.toneHz = 300;
        auto a = newRoom(low, small);
        auto b = newRoom({}, small);
        QVERIFY(join(*a, "kv-a"));
        QVERIFY(join(*b, "kv-b"));
        // Borrowed pointers, so that one loop can serve both clients; a and b keep ownership.
        for (auto *room : {a.get(), b.get()}) {
            kv::test::runTask(room->setMicrophoneEnabled(true));
            kv::test::runTask(room->setCameraEnabled(true));
        }
        // Named after the place where the picture arrives: atA counts the frames of b's camera,
        // atB those of a's.
        FrameCounter atA, atB;
        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*a, "kv-b"), TrackSource::Camera) &&
                                     publicationOf(remote(*a, "kv-b"), TrackSource::Camera)->track() &&
                                     publicationOf(remote(*b, "kv-a"), TrackSource::Camera) &&
                                     publicationOf(remote(*b, "kv-a"), TrackSource::Camera)->track(),
                                 20'000);
        publicationOf(remote(*a, "kv-b"), TrackSource::Camera)->track()->addVideoSink(&atA.sink);
        publicationOf(remote(*b, "kv-a"), TrackSource::Camera)->track()->addVideoSink(&atB.sink);
        QTRY_VERIFY_WITH_TIMEOUT(atA.frames > 30 && atB.frames > 30, 20'000);
        // The size set in smallCamera() arrives unchanged at both ends.
        QCOMPARE(atA.size, QSize(320, 180));
        QCOMPARE(atB.size, QSize(320, 180));
        QTRY_VERIFY_WITH_TIMEOUT(samplesOf(publicationOf(remote(*a, "kv-b"), TrackSource::Microphone)) > 48'000 &&
                                     samplesOf(publicationOf(remote(*b, "kv-a"), TrackSource::Microphone)) > 48'000,
                                 20'000);
    }

    // Our one peer connection offers three receiving m-lines of each kind at first; a room with
    // more than that makes the server ask for more, and every guest is seen and heard, those
    // that were there before us (their tracks come with the join) and those that come after.
    void moreGuestsThanFirstMLinesAreAllSeenAndHeard_data()
    {
        QTest::addColumn<bool>("guestsFirst");
        QTest::newRow("guests there before us") << true;
        QTest::newRow("guests after us") << false;
    }
    void moreGuestsThanFirstMLinesAreAllSeenAndHeard()
    {
        QFETCH(bool, guestsFirst);
        constexpr int kGuests = 4;
        std::vector<std::unique_ptr<NodePeer>> guests;
        auto room = newRoom();
        const auto startGuests = [&] {
            for (int i = 0; i < kGuests; ++i) {
                guests.push_back(std::make_unique<NodePeer>());
                if (!startPeer(*guests.back(), QStringLiteral("guest%1").arg(i)) || !guests.back()->publish(320, 180, 10, true))
                    return false;
            }
            return true;
        };
        if (guestsFirst)
            QVERIFY(startGuests());
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(room->singlePeerConnection());
        if (!guestsFirst)
            QVERIFY(startGuests());

        std::vector<std::unique_ptr<FrameCounter>> counters;
        for (int i = 0; i < kGuests; ++i) {
            const QString who = QStringLiteral("guest%1").arg(i);
            QTRY_VERIFY2_WITH_TIMEOUT(publicationOf(remote(*room, who), TrackSource::Camera) &&
                                          publicationOf(remote(*room, who), TrackSource::Camera)->track(),
                                      qPrintable(who), 20'000);
            counters.push_back(std::make_unique<FrameCounter>());
            publicationOf(remote(*room, who), TrackSource::Camera)->track()->addVideoSink(&counters.back()->sink);
        }
        for (int i = 0; i < kGuests; ++i) {
            const QString who = QStringLiteral("guest%1").arg(i);
            QTRY_VERIFY2_WITH_TIMEOUT(counters[size_t(i)]->frames > 10, qPrintable(who), 20'000);
            QCOMPARE(counters[size_t(i)]->size, QSize(320, 180));
            QTRY_VERIFY2_WITH_TIMEOUT(samplesOf(publicationOf(remote(*room, who), TrackSource::Microphone)) > 48'000,
                                      qPrintable(who), 20'000);
        }
    }

    // A server without the single peer connection's path (older than LiveKit 1.9.10) answers
    // 404 there: the room joins over /rtc with two peer connections, and media and data flow
    // both ways as they do on one.
    void withoutTheSinglePcPathTheCallRunsOnRtc()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        QVERIFY(peer.publish(320, 180, 15, true));
        auto room = newRoom({}, smallCamera(), QStringLiteral("/rtc/v1-not-here"));
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(!room->singlePeerConnection());
        kv::test::runTask(room->setMicrophoneEnabled(true));
        kv::test::runTask(room->setCameraEnabled(true));

        QTRY_VERIFY_WITH_TIMEOUT(publicationOf(remote(*room, "guest"), TrackSource::Camera) &&
                                     publicationOf(remote(*room, "guest"), TrackSource::Camera)->track(),
                                 20'000);
        FrameCounter counter;
        publicationOf(remote(*room, "guest"), TrackSource::Camera)->track()->addVideoSink(&counter.sink);
        QTRY_VERIFY_WITH_TIMEOUT(counter.frames > 20, 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(samplesOf(publicationOf(remote(*room, "guest"), TrackSource::Microphone)) > 48'000,
                                 20'000);
        const auto counts = peer.waitForCounts([](const PeerCounts &c) {
            return c.track("kv-me", "camera").frames > 20 && c.track("kv-me", "microphone").samples > 48'000;
        }, 30'000);
        QVERIFY2(counts, qPrintable(peer.log()));

        QList<QByteArray> received;
        QObject::connect(room.get(), &RoomClient::dataReceived, room.get(),
                         [&](const QByteArray &payload, Participant *) { received.append(payload); });
        peer.sendData("van de gast", true);
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("van de gast"), 10'000);
        kv::test::runTask(room->publishData("van ons", false));
        QVERIFY(peerGotData(peer, "van ons", "kv-me"));
    }

    // A guest that stops its camera and starts it again (a new track, on the m-line the server
    // reuses): its picture comes back on its publication's track, as a tile shows it, the
    // decoders and jitter buffers of its earlier tracks leave the pipeline, and the session
    // holds throughout (an m-line that went idle once failed the next answer, and the room
    // joined anew every round, leaving a whole peer connection's memory behind each time).
    void guestRepublishesItsCamera()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        int interruptions = 0; // times the room left the connected state (outlives the room)
        bool connected = true;
        auto room = newRoom();
        QVERIFY(join(*room, "kv-me"));
        QVERIFY(peerSeesUs(peer, "kv-me"));
        QObject::connect(room.get(), &RoomClient::changed, room.get(), [&] {
            const bool now = room->connectionState() == ConnectionState::Connected;
            if (connected && !now)
                ++interruptions;
            connected = now;
        });
        // In the receiving pipeline while each round's picture shows: its elements, and the
        // jitter buffers in webrtcbin (two threads each).
        QList<int> elements;
        QList<int> jitterBuffers;
        for (int round = 0; round < 4; ++round) {
            QVERIFY(peer.publish(640, 360, 30, false));
            {
                ShownCamera shown;
                QTRY_VERIFY2_WITH_TIMEOUT(shown.follow(*room, "guest") > 30,
                                          qPrintable(QString("round %1: %2 frames").arg(round).arg(shown.counter.frames)),
                                          20'000);
                elements.append(room->receivingElementCount());
                jitterBuffers.append(room->receivingElementCount("rtpjitterbuffer"));
            }
            QVERIFY(peer.unpublish());
            QTRY_VERIFY_WITH_TIMEOUT(!publicationOf(remote(*room, "guest"), TrackSource::Camera), 20'000);
        }
        qInfo() << "elements receiving, by round:" << elements << "jitter buffers:" << jitterBuffers;
        QCOMPARE(interruptions, 0);
        QVERIFY(elements.first() > 0);
        QCOMPARE(elements.last(), elements.first());
        QVERIFY(jitterBuffers.first() > 0);
        QCOMPARE(jitterBuffers.last(), jitterBuffers.first());
    }

    void noCameraIsAClearErrorAndTheRestGoesOn()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer, "guest"));
        kv::test::TestMediaOptions media;
        media.camera = false;
        auto room = newRoom(media);
        QVERIFY(join(*room, "kv-me"));
        // The microphone goes on first, so the camera's failure hits a room that is already
        // sending.
        kv::test::runTask(room->setMicrophoneEnabled(true));
        try {
            kv::test::runTask(room->setCameraEnabled(true));
            // Reached when no exception was thrown. Another kind of exception is not caught here
            // and fails the test as well.
            QFAIL("a camera that is not there was switched on");
        } catch (const RoomError &e) {
            // The Dutch text, "no camera found", is compared literally, so rewording the message
            // in the room client means changing it here too.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("geen camera gevonden"));
        }
        QVERIFY(peer.waitForCounts([](const PeerCounts &c) { return c.track("kv-me", "microphone").samples > 48'000; },
                                   20'000));
        QVERIFY(peerSeesUs(peer, "kv-me"));
        // Sent after the failed camera call, to show that the data path still works and not just
        // the sound.
        kv::test::runTask(room->publishData("still here", true));
        QVERIFY(peerGotData(peer, "still here", "kv-me"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_MAIN(TestLivekitMedia)
#include "tst_livekit_media.moc"
