// What the engine reads out of the server's words: which m-line carries which track, and
// which ICE server URLs webrtcbin gets with which credentials; the DTLS part our answer takes,
// and the directions of the server's answers that webrtcbin gets.
#include "platform/livekit/engine/ice_servers.h"
#include "platform/livekit/engine/sdp_directions.h"
#include "platform/livekit/engine/sdp_dtls_role.h"
#include "platform/livekit/engine/sdp_msids.h"

#include <QTest>

using namespace kv::room::lk;

class TestEngineSdpIce : public QObject {
    Q_OBJECT
private slots:
    void msidsPerMid()
    {
        // Three m-lines as livekit-server offers them: msid at media level, at ssrc level
        // only, and an application line without any.
        const QString sdp = QStringLiteral(
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=msid:PA_a|TR_AM1 TR_AM1\r\na=sendonly\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=ssrc:11 cname:x\r\n"
            "a=ssrc:11 msid:PA_b|camera TR_VC2\r\na=sendonly\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n");
        const auto msids = sdpMsids(sdp);
        QCOMPARE(msids.size(), 2);
        QCOMPARE(msids.value("0"), qMakePair(QStringLiteral("PA_a|TR_AM1"), QStringLiteral("TR_AM1")));
        QCOMPARE(msids.value("1"), qMakePair(QStringLiteral("PA_b|camera"), QStringLiteral("TR_VC2")));
        QVERIFY(!msids.contains("2"));
    }

    void remoteTrackIds_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("participant");
        QTest::addColumn<QString>("trackSid");
        QTest::newRow("packed track sid") << "PA_1|TR_2" << "anything" << "PA_1" << "TR_2";
        QTest::newRow("stream name, sid in track") << "PA_1|camera" << "TR_3" << "PA_1" << "TR_3";
        QTest::newRow("no bar") << "PA_1" << "TR_4" << "PA_1" << "TR_4";
        QTest::newRow("not a LiveKit track") << "stream" << "webrtctransceiver0" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
    }

    void remoteTrackIds()
    {
        QFETCH(QString, stream);
        QFETCH(QString, track);
        const RemoteTrackIds ids = kv::room::lk::remoteTrackIds(stream, track);
        QTEST(ids.participantSid, "participant");
        QTEST(ids.trackSid, "trackSid");
    }

    void eachTurnUrlKeepsItsOwnCredentials()
    {
        const QList<IceServer> servers{
            {{"stun:stun.example.org:3478", "stun:second.example.org:3478"}, {}, {}},
            {{"turn:relay-a.example.org:3478?transport=udp", "turns:relay-a.example.org:443?transport=tcp"},
             "alice", "p@ss:word"},
            {{"turn:relay-b.example.org:3478"}, "bob", "secret"},
            {{"turn:no-credentials.example.org:3478"}, {}, {}},
            {{"http://not-ice.example.org"}, "x", "y"},
        };
        const GstIceUrls urls = gstIceUrls(servers);
        QCOMPARE(urls.stun, QStringLiteral("stun://stun.example.org:3478"));
        QCOMPARE(urls.turn, (QStringList{
                                 "turn://alice:p%40ss%3Aword@relay-a.example.org:3478?transport=udp",
                                 "turns://alice:p%40ss%3Aword@relay-a.example.org:443?transport=tcp",
                                 "turn://bob:secret@relay-b.example.org:3478",
                             }));
    }

    // Only the choice left to the answerer changes; every other line stays as it was.
    void offerTakesTheDtlsClientPart()
    {
        const QString before = QStringLiteral(
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=setup:actpass\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=setup:passive\r\na=x-note:setup:actpass\r\n");
        QString after = before;
        after.replace(QStringLiteral("a=setup:actpass\r\n"), QStringLiteral("a=setup:active\r\n"));
        QCOMPARE(offerAsDtlsClient(before), after);
        QVERIFY(after.contains("a=x-note:setup:actpass"));
        QCOMPARE(offerAsDtlsClient(after), after);
    }

    // The server's answer on one peer connection after a guest's camera went: its m-line says
    // inactive, which webrtcbin could not take back to receiving for the guest's next camera.
    // Only our receiving m-lines change; an m-line we send on keeps the answer's inactive (our
    // unpublished track), and so does a section without a mid.
    void answerKeepsOurReceivingMLinesReceiving()
    {
        const QString offer = QStringLiteral(
            "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 video1 video2 audio3\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=recvonly\r\na=mid:audio0\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=recvonly\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video2\r\na=recvonly\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio3\r\na=inactive\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=recvonly\r\n");
        const QString answer = QStringLiteral(
            "v=0\r\no=- 3 4 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 video1 video2 audio3\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=inactive\r\na=mid:audio0\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=ssrc:7 msid:PA_a|TR_VC1 TR_VC1\r\na=sendonly\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video2\r\na=x-note:a=inactive\r\na=inactive\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio3\r\na=inactive\r\n"
            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=inactive\r\n");
        QString expected = answer;
        expected.replace(QStringLiteral("a=inactive\r\na=mid:audio0"), QStringLiteral("a=sendonly\r\na=mid:audio0"));
        expected.replace(QStringLiteral("a=x-note:a=inactive\r\na=inactive"),
                         QStringLiteral("a=x-note:a=inactive\r\na=sendonly"));
        QCOMPARE(answerKeepingOurReceivers(answer, offer), expected);
        QCOMPARE(answerKeepingOurReceivers(expected, offer), expected);
        // Without our offer (none made yet) nothing is known to be ours.
        QCOMPARE(answerKeepingOurReceivers(answer, QString()), answer);
    }
};

QTEST_GUILESS_MAIN(TestEngineSdpIce)
#include "tst_engine_sdp_ice.moc"
