// The reference Meeting backend itself: what it refuses, how it logs, and that bad input
// never takes it down.
#include "backend_process.h"
#include "jwt_check.h"
#include "services/http_exchange.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

using namespace kv;
using kv::test::BackendProcess;
using namespace std::chrono_literals;

using Headers = QList<QPair<QByteArray, QByteArray>>;
Q_DECLARE_METATYPE(Headers)

class TstReferenceBackend : public QObject {
    Q_OBJECT
    QNetworkAccessManager m_network;
    BackendProcess m_backend;

    HttpOutcome send(const QByteArray &verb, const QString &pathAndQuery, const Headers &headers = {},
                     const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(m_backend.baseUrl() + pathAndQuery));
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        return QCoro::waitFor(httpExchange(&m_network, request, verb, body, 10s));
    }
    QJsonObject sendJson(const QByteArray &verb, const QString &pathAndQuery, const Headers &headers = {},
                         const QByteArray &body = {})
    {
        return QJsonDocument::fromJson(send(verb, pathAndQuery, headers, body).body).object();
    }
    QString newMeeting(const QString &extraQuery = {})
    {
        return sendJson("POST", "/api/meet.php?action=create&title=T" + extraQuery,
                        {{"X-Host-Secret", m_backend.options().hostPassword.toUtf8()}})
            .value("code")
            .toString();
    }
    // Sends raw bytes on a fresh connection and returns what came back before it closed.
    QByteArray rawExchange(const QByteArray &bytes)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_backend.port());
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(bytes);
        QByteArray answer;
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

private slots:
    void initTestCase() { QVERIFY2(m_backend.start(), m_backend.log().constData()); }

    void refusesBadInputWithAClearJsonError_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const Headers host{{"X-Host-Secret", "host-geheim"}};
        const Headers apiKey{{"X-API-Key", "kv-test-00001"}};
        QTest::newRow("create by GET") << QByteArray("GET") << "/api/meet.php?action=create" << host << QByteArray()
                                       << 405 << "method_not_allowed";
        QTest::newRow("create, wrong password") << QByteArray("POST") << "/api/meet.php?action=create&title=x"
                                                << Headers{{"X-Host-Secret", "host-geheim2"}} << QByteArray() << 403
                                                << "forbidden";
        QTest::newRow("create, no password") << QByteArray("POST") << "/api/meet.php?action=create" << Headers{}
                                             << QByteArray() << 403 << "forbidden";
        QTest::newRow("create, start not a number") << QByteArray("POST") << "/api/meet.php?action=create&start_ts=1e9"
                                                    << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, negative start") << QByteArray("POST") << "/api/meet.php?action=create&start_ts=-5"
                                                << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, zero duration")
            << QByteArray("POST") << "/api/meet.php?action=create&start_ts=1797400000&duration_min=0" << host
            << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, e2ee neither 0 nor 1") << QByteArray("POST") << "/api/meet.php?action=create&e2ee=yes"
                                                      << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, title too long") << QByteArray("POST")
                                                << "/api/meet.php?action=create&title=" + QString(201, 'x') << host
                                                << QByteArray() << 400 << "bad_title";
        QTest::newRow("unknown action") << QByteArray("GET") << "/api/meet.php?action=delete" << Headers{}
                                        << QByteArray() << 400 << "unknown_action";
        QTest::newRow("no action") << QByteArray("GET") << "/api/meet.php" << Headers{} << QByteArray() << 400
                                   << "unknown_action";
        QTest::newRow("no code") << QByteArray("GET") << "/api/meet.php?action=info" << Headers{} << QByteArray()
                                 << 400 << "missing_code";
        QTest::newRow("unknown code") << QByteArray("GET") << "/api/meet.php?action=info&code=NOPE-NOPE" << Headers{}
                                      << QByteArray() << 404 << "not_found";
        QTest::newRow("file_put by GET") << QByteArray("GET") << "/api/meet.php?action=file_put&code=X" << Headers{}
                                         << QByteArray() << 405 << "method_not_allowed";
        QTest::newRow("file_get, id with a path") << QByteArray("GET")
                                                  << "/api/meet.php?action=file_get&code=X&id=..%2Fbackend.sqlite"
                                                  << Headers{} << QByteArray() << 404 << "not_found";
        QTest::newRow("token service without key") << QByteArray("GET") << "/api/livekit_token.php?room=meet-A"
                                                   << Headers{} << QByteArray() << 401 << "unauthorized";
        QTest::newRow("token service, wrong key") << QByteArray("GET") << "/api/livekit_token.php?room=meet-A"
                                                  << Headers{{"X-API-Key", "kv-test-00002"}} << QByteArray() << 401
                                                  << "unauthorized";
        QTest::newRow("token service, no room") << QByteArray("GET") << "/api/livekit_token.php" << apiKey
                                                << QByteArray() << 400 << "bad_room";
        QTest::newRow("unknown path") << QByteArray("GET") << "/index.php" << Headers{} << QByteArray() << 404
                                      << "not_found";
    }
    void refusesBadInputWithAClearJsonError()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, target);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const HttpOutcome reply = send(verb, target, headers, body);
        QVERIFY(reply.replied);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.contentType.startsWith("application/json"));
        const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(object.value("ok"), QJsonValue(false));
        QCOMPARE(object.value("error").toString(), error);
        QVERIFY(!object.value("message").toString().isEmpty());
    }

    void refusesBadInputForAnExistingMeeting()
    {
        const QString code = newMeeting();
        QVERIFY(!code.isEmpty());
        const QString meet = "/api/meet.php?code=" + code + "&action=";
        QCOMPARE(sendJson("GET", meet + "token").value("error").toString(), QStringLiteral("missing_name"));
        QCOMPARE(sendJson("GET", meet + "token&name=%20%20").value("error").toString(), QStringLiteral("missing_name"));
        QCOMPARE(sendJson("GET", meet + "token&name=" + QString(101, 'n')).value("error").toString(),
                 QStringLiteral("bad_name"));
        QCOMPARE(sendJson("POST", meet + "file_put").value("error").toString(), QStringLiteral("empty"));
        QCOMPARE(sendJson("GET", meet + "file_get&id=..%2F..%2Fbackend.sqlite").value("error").toString(),
                 QStringLiteral("bad_id"));
        QCOMPARE(sendJson("GET", meet + "file_get&id=" + QString(32, 'a')).value("error").toString(),
                 QStringLiteral("file_not_found"));
    }

    void meetingsWithoutE2eeSayso()
    {
        const QString code = newMeeting("&e2ee=0");
        const QJsonObject info = sendJson("GET", "/api/meet.php?action=info&code=" + code.toLower());
        QCOMPARE(info.value("ok"), QJsonValue(true));
        QCOMPARE(info.value("e2ee"), QJsonValue(0));
        QCOMPARE(info.value("code").toString(), code);
    }

    void tokenServiceMintsForTheChatAccount()
    {
        const HttpOutcome reply =
            send("GET", "/api/livekit_token.php?room=meet-ABCD-1234",
                 {{"X-API-Key", "kv-test-00001"}, {"X-JID", "anna@chat.example"}, {"X-Password", "pw"}});
        QCOMPARE(reply.status, 200);
        const QString token = QJsonDocument::fromJson(reply.body).object().value("token").toString();
        const auto claims = kv::test::verifiedJwtClaims(token, "secret");
        QVERIFY(claims);
        QCOMPARE(claims->value("name").toString(), QStringLiteral("anna"));
        QCOMPARE(claims->value("iss").toString(), QStringLiteral("devkey"));
        QCOMPARE(claims->value("video").toObject().value("room").toString(), QStringLiteral("meet-ABCD-1234"));
    }

    void servesTheManifestAsWritten()
    {
        QCOMPARE(send("GET", "/quentachat/vergader-version.json").status, 404);
        m_backend.setManifestText("{\"version\": 7.9, \"notes\": \"x\"}");
        const HttpOutcome reply = send("GET", "/quentachat/vergader-version.json");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{\"version\": 7.9, \"notes\": \"x\"}"));
    }

    void survivesBrokenHttp()
    {
        QVERIFY(rawExchange("NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400"));
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nContent-Length: -4\r\n\r\n")
                    .startsWith("HTTP/1.1 400"));
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\nhello\r\n0\r\n\r\n")
                    .startsWith("HTTP/1.1 501"));
        QVERIFY(rawExchange("GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a')).startsWith("HTTP/1.1 431"));
        // Announced as too large: refused before the body is sent.
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nContent-Length: 26214417\r\n"
                            "Expect: 100-continue\r\n\r\n")
                    .startsWith("HTTP/1.1 413"));
        // Two requests on one connection are both answered, in order.
        const QByteArray both = rawExchange("GET /x HTTP/1.1\r\n\r\nGET /api/meet.php?action=info HTTP/1.1\r\n"
                                            "Connection: close\r\n\r\n");
        QCOMPARE(both.count("HTTP/1.1 "), 2);
        QVERIFY(both.indexOf("\"not_found\"") < both.indexOf("\"missing_code\""));
        QCOMPARE(send("GET", "/api/meet.php?action=info&code=" + newMeeting()).status, 200);
    }

    void logsEachRequestWithoutSecrets()
    {
        const QString code = newMeeting("&title=Geheim%20overleg");
        const QJsonObject granted = sendJson("GET", "/api/meet.php?action=token&code=" + code + "&name=Zoë%0Aevil");
        const QString jwt = granted.value("token").toString();
        QVERIFY(!jwt.isEmpty());
        const HttpOutcome created = send("POST", "/api/meet.php?action=create",
                                         {{"X-Host-Secret", m_backend.options().hostPassword.toUtf8()}});
        const QString hostToken = QJsonDocument::fromJson(created.body).object().value("host_token").toString();
        QVERIFY2(!hostToken.isEmpty(), created.body.constData());
        send("GET", "/api/livekit_token.php?room=meet-" + code, {{"X-API-Key", "kv-test-00001"}});

        const QString log = QString::fromUtf8(m_backend.log());
        const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
        const QString tokenLine = lines.filter("action=\"token\" code=\"" + code + "\"").value(0);
        QVERIFY2(tokenLine.contains("code=\"" + code + "\""), qPrintable(tokenLine));
        QVERIFY2(tokenLine.contains(QStringLiteral("name=\"Zoë?evil\"")), qPrintable(tokenLine)); // one line
        QVERIFY(tokenLine.endsWith("-> 200"));
        for (const QString &secret : {m_backend.options().hostPassword, m_backend.options().apiKey,
                                      m_backend.options().livekitApiSecret, jwt, hostToken})
            QVERIFY2(!log.contains(secret), qPrintable(secret.left(6)));
        QCOMPARE(lines.filter("/api/livekit_token.php room=\"meet-" + code + "\"").size(), 1);
    }

    void commandLineNeedsItsSecrets()
    {
        QProcess backend;
        backend.start(BackendProcess::binaryPath(), {"--listen", "127.0.0.1:0", "--host-password", "x", "--api-key",
                                                     "y"});
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
        QVERIFY(backend.readAllStandardError().contains("--livekit-api-secret"));
        backend.start(BackendProcess::binaryPath(), {"--listen", "localhost", "--host-password", "x", "--api-key",
                                                     "y", "--livekit-api-secret", "z"});
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TstReferenceBackend)
#include "tst_reference_backend.moc"
