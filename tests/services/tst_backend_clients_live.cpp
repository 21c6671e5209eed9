// The Meeting backend clients against the reference backend over loopback HTTP.
#include "backend_process.h"
#include "jwt_check.h"
#include "core/json_text.h"
#include "services/file_store_client.h"
#include "services/media_crypto.h"
#include "services/meeting_service.h"
#include "services/update_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

using namespace kv;
using kv::test::BackendProcess;

// Starts one backend process for the whole class and calls it through the real clients over a
// shared network manager. Tests make their own meetings, take the code from the reply and pass it
// on to the info, token and file calls, so they do not rely on each other's data. Client calls are
// coroutines that QCoro::waitFor runs to their end in an event loop. A refusal can arrive as an
// empty result, as a reply with ok false or as a bad status, depending on the call, and the tests
// pin down which.
class TstBackendClientsLive : public QObject {
    Q_OBJECT
    QNetworkAccessManager m_network;
    BackendProcess m_backend;

    // Makes a new client from the current configuration for each call. The temporary lives until
    // the end of the full expression, so the waitFor around it must be in that same expression; a
    // task kept for later would outlive its client.
    MeetingService meetings() { return MeetingService(&m_network, m_backend.config()); }
    FileStoreClient files() { return FileStoreClient(&m_network, m_backend.config()); }
    // Gives an empty object when creation fails, so the code read from it is then empty. startTs
    // is in seconds since the epoch, with 0 for a meeting that starts now.
    QJsonObject createMeeting(qint64 startTs, int durationMin = 45)
    {
        const auto made = QCoro::waitFor(meetings().create(QStringLiteral("Teamoverleg"),
                                                           m_backend.options().hostPassword, durationMin, startTs));
        return made.value_or(QJsonObject{});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_backend.start(), m_backend.log().constData());
    }

    void createsAnEncryptedMeetingForNow()
    {
        // The ampersand, the dash and the accented letter must survive the encoding of the request
        // and come back unchanged.
        const auto made = QCoro::waitFor(meetings().create(QStringLiteral("Overleg & koffie — é"),
                                                           m_backend.options().hostPassword, 30, 0));
        QVERIFY(made);
        const QString code = made->value("code").toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z0-9]{4}-[A-Z0-9]{4}$")).match(code).hasMatch(),
                 qPrintable(code));
        QCOMPARE(made->value("title").toString(), QStringLiteral("Overleg & koffie — é"));
        // The key stands after the #, in the part of a URL that a browser does not send to the
        // server. The host link extends that same part with "&h=".
        const QString join = m_backend.baseUrl() + "/meet?code=" + code + "#k=" + made->value("e2ee_key").toString();
        QCOMPARE(made->value("join_url").toString(), join);
        QVERIFY(made->value("host_url").toString().startsWith(join + "&h="));
        // The 3 is the length of "&h=", so something must follow it.
        QVERIFY(made->value("host_url").toString().size() > join.size() + 3);

        const auto info = QCoro::waitFor(meetings().info(code));
        QVERIFY(info);
        // QJsonValue compares the type as well, so this expects the number 1 and not true.
        QCOMPARE(info->value("e2ee"), QJsonValue(1));
        QCOMPARE(info->value("title").toString(), QStringLiteral("Overleg & koffie — é"));
    }

    void wrongHostPasswordCreatesNothing()
    {
        QVERIFY(!QCoro::waitFor(meetings().create(QStringLiteral("T"), QStringLiteral("fout"), 30, 0)));
        QVERIFY(!QCoro::waitFor(meetings().create(QStringLiteral("T"), QString(), 30, 0)));
    }

    void tokenGrantsARealAccessToken()
    {
        const QString code = createMeeting(0).value("code").toString();
        QVERIFY(!code.isEmpty());
        const QString name = QStringLiteral("Jan & Émile");
        // The code goes in as lower case, while the room name below must carry it as it was
        // issued.
        const auto granted = QCoro::waitFor(meetings().token(code.toLower(), name));
        QVERIFY(granted);
        QCOMPARE(granted->value("ok"), QJsonValue(true));
        QCOMPARE(granted->value("room").toString(), "meet-" + code);
        QCOMPARE(granted->value("url").toString(), m_backend.options().livekitUrl);
        QCOMPARE(granted->value("title").toString(), QStringLiteral("Teamoverleg"));

        const QByteArray secret = m_backend.options().livekitApiSecret.toUtf8();
        const auto claims = kv::test::verifiedJwtClaims(granted->value("token").toString(), secret);
        QVERIFY(claims);
        // The same token must fail under another secret, which shows that the helper really checks
        // the signature.
        QVERIFY(!kv::test::verifiedJwtClaims(granted->value("token").toString(), "other-secret"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(claims->value("iss").toString(), m_backend.options().livekitApiKey);
        QCOMPARE(claims->value("name").toString(), name);
        QVERIFY(!claims->value("sub").toString().isEmpty());
        // now is taken after the token was issued, on the same machine, so a token valid from its
        // moment of issue passes even within the same second.
        QVERIFY(claims->value("nbf").toInteger() <= now);
        QVERIFY(claims->value("exp").toInteger() > now + 60);
        const QJsonObject video = claims->value("video").toObject();
        QCOMPARE(video.value("room").toString(), "meet-" + code);
        for (const char *grant : {"roomJoin", "canPublish", "canSubscribe", "canPublishData"})
            QVERIFY2(video.value(grant) == QJsonValue(true), grant);

        // Each join is a fresh participant identity.
        const auto second = QCoro::waitFor(meetings().token(code, name));
        QVERIFY(second);
        const auto secondClaims = kv::test::verifiedJwtClaims(second->value("token").toString(), secret);
        QVERIFY(secondClaims);
        // Same code and same name, yet another subject: identity does not follow from the name.
        QVERIFY(secondClaims->value("sub") != claims->value("sub"));
    }

    void scheduledMeetingsOpenHalfAnHourEarly()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Two hours ahead, well outside the half hour in which a meeting is already open.
        const qint64 later = now + 2 * 3600;
        const QString code = createMeeting(later).value("code").toString();
        QVERIFY(!code.isEmpty());
        const auto early = QCoro::waitFor(meetings().token(code, QStringLiteral("Piet")));
        // A meeting that is not open yet still gives a reply, with the reason and the start time
        // in it, and not an empty result.
        QVERIFY(early);
        QCOMPARE(early->value("ok"), QJsonValue(false));
        QCOMPARE(early->value("error").toString(), QStringLiteral("not_open"));
        QCOMPARE(early->value("start_ts").toInteger(), later);
        QVERIFY(!early->value("message").toString().isEmpty());
        QVERIFY(!early->contains("token"));
        QVERIFY(QCoro::waitFor(meetings().info(code))); // it exists all the same

        // Twenty minutes ahead is 1200 seconds, inside the 1800 of the half hour, so this one
        // gives access.
        const QString soon = createMeeting(now + 20 * 60).value("code").toString();
        const auto open = QCoro::waitFor(meetings().token(soon, QStringLiteral("Piet")));
        QVERIFY(open);
        QCOMPARE(open->value("ok"), QJsonValue(true));

        // Started three hours ago and planned for 60 minutes, so it ended two hours ago.
        const QString over = createMeeting(now - 3 * 3600, 60).value("code").toString();
        const auto ended = QCoro::waitFor(meetings().token(over, QStringLiteral("Piet")));
        QVERIFY(ended);
        QCOMPARE(ended->value("ok"), QJsonValue(false));
        QVERIFY(!ended->value("message").toString().isEmpty());
    }

    void unknownCodesAreRefusedInDutch()
    {
        const auto refused = QCoro::waitFor(meetings().token(QStringLiteral("ZZZZ-0000"), QStringLiteral("Piet")));
        QVERIFY(refused);
        QCOMPARE(refused->value("ok"), QJsonValue(false));
        QCOMPARE(refused->value("message").toString(), QStringLiteral("Deze vergadercode bestaat niet."));
        // info has no reply for an unknown code, while token above returns one with a message to
        // show.
        QVERIFY(!QCoro::waitFor(meetings().info(QStringLiteral("ZZZZ-0000"))));
    }

    void encryptedFilesRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty file") << 0;
        QTest::newRow("small file") << 1000;
        // 26214400 bytes is 25 times 1024 times 1024, measured before encryption.
        QTest::newRow("largest file") << 26214400;
    }
    void encryptedFilesRoundTrip()
    {
        QFETCH(int, size);
        const QJsonObject meeting = createMeeting(0);
        const QString code = meeting.value("code").toString();
        // The reply holds the key as base64url text; encryption takes the decoded bytes.
        const QByteArray key = *MediaCrypto::_b64urlDec(meeting.value("e2ee_key").toString());
        QByteArray plain(size, Qt::Uninitialized);
        // The low byte of i * 31 repeats every 256 bytes; adding i >> 8 shifts each next block.
        // Byte 0 is 0 and byte 256 is 7936 + 1, which is 1 as a byte, so neighbouring blocks that
        // were swapped would show. For the largest size the sum still fits an int.
        for (int i = 0; i < size; ++i)
            plain[i] = char(i * 31 + (i >> 8));
        const auto sealed = MediaCrypto::encryptWith(plain, key);
        QVERIFY(sealed);

        const FilePutResult put = QCoro::waitFor(files().put(code, sealed->blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::Replied);
        QVERIFY(put.accepted());
        const FileGetResult got = QCoro::waitFor(files().get(code, jsonTextForm(put.reply.value("id"))));
        QCOMPARE(got.outcome, FileGetResult::Outcome::Received);
        QCOMPARE(got.body.size(), sealed->blob.size());
        // The store gives back only the blob; the key and the iv come from this side.
        QVERIFY(MediaCrypto::decrypt(got.body, key, sealed->iv) == plain);
    }

    void fileStoreRefusesWhatItCannotKeep()
    {
        const QString code = createMeeting(0).value("code").toString();
        // The sealed form of the largest file is accepted in the round trip, so the limit leaves
        // room for what sealing adds; 17 bytes above the plain size is past it.
        FilePutResult put = QCoro::waitFor(files().put(code, QByteArray(26214400 + 17, 'x')));
        QCOMPARE(put.outcome, FilePutResult::Outcome::BadStatus);
        QCOMPARE(put.status, 413);
        put = QCoro::waitFor(files().put(QStringLiteral("ZZZZ-0000"), QByteArray(20, 'x')));
        QCOMPARE(put.outcome, FilePutResult::Outcome::BadStatus);
        QCOMPARE(put.status, 404);

        put = QCoro::waitFor(files().put(code, QByteArray(20, 'x')));
        QVERIFY(put.accepted());
        const QString id = put.reply.value("id").toString();
        FileGetResult got = QCoro::waitFor(files().get(code, QStringLiteral("00000000000000000000000000000000")));
        QCOMPARE(got.outcome, FileGetResult::Outcome::BadStatus);
        // A blob belongs to its meeting: another code does not reach it.
        const QString other = createMeeting(0).value("code").toString();
        // The id is valid and its blob exists, so only the other meeting's code can be the reason
        // for the refusal.
        got = QCoro::waitFor(files().get(other, id));
        QCOMPARE(got.outcome, FileGetResult::Outcome::BadStatus);
        got = QCoro::waitFor(files().get(code, QStringLiteral("../../backend.sqlite")));
        QCOMPARE(got.outcome, FileGetResult::Outcome::BadStatus);
        // A path in place of an id is turned down as a bad request, which sets it apart from an id
        // that is merely unknown.
        QCOMPARE(got.status, 400);
    }

    void updateCheckReadsTheServedManifest()
    {
        // The manifest offers version 12: a program at 11 gets the update, one at 12 gets nothing.
        // It has no notes, which read as an empty string.
        m_backend.setManifest({{"version", 12}, {"versionName", "2.0.0"}, {"exe_url", "https://x/setup.exe"}});
        UpdateService updates(&m_network, m_backend.config());
        const auto offered = QCoro::waitFor(updates.check(11));
        QVERIFY(offered);
        QCOMPARE(offered->versionName, QStringLiteral("2.0.0"));
        QCOMPARE(offered->exeUrl, QStringLiteral("https://x/setup.exe"));
        QCOMPARE(offered->notes, QString());
        QVERIFY(!QCoro::waitFor(updates.check(12)));
    }

    void restartLosesNothing()
    {
        // Three hours ahead keeps the meeting closed during the test, so the not_open reply after
        // the restart shows that its start time was kept as well.
        const QJsonObject meeting = createMeeting(QDateTime::currentSecsSinceEpoch() + 3 * 3600);
        const QString code = meeting.value("code").toString();
        const FilePutResult put = QCoro::waitFor(files().put(code, QByteArray("bewaard blob 0123456789")));
        QVERIFY(put.accepted());

        QVERIFY2(m_backend.restart(), m_backend.log().constData());
        const auto info = QCoro::waitFor(meetings().info(code));
        QVERIFY(info);
        QCOMPARE(info->value("e2ee"), QJsonValue(1));
        QCOMPARE(info->value("title").toString(), QStringLiteral("Teamoverleg"));
        const auto early = QCoro::waitFor(meetings().token(code, QStringLiteral("Piet")));
        QVERIFY(early);
        QCOMPARE(early->value("error").toString(), QStringLiteral("not_open"));
        // Uses the id given out before the restart, so both the blob and its tie to the meeting
        // must have been kept.
        const FileGetResult got = QCoro::waitFor(files().get(code, put.reply.value("id").toString()));
        QCOMPARE(got.body, QByteArray("bewaard blob 0123456789"));
    }
};

QTEST_GUILESS_MAIN(TstBackendClientsLive)
#include "tst_backend_clients_live.moc"
