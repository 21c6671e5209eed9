// Where the call gets its access token when the hub handed none: the reference backend's
// token service, and a scripted server for the answers the reference never gives.
#include "backend_process.h"
#include "call_fixture.h"
#include "http_server.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace kv;
using namespace kv::test;
using kv::tools::HttpRequest;
using kv::tools::HttpResponse;

namespace {

// The claims of a JWT, unverified.
QJsonObject claims(const QString &jwt)
{
    // A JWT is header.payload.signature, so section 1 is the claims part. It is base64url, which
    // uses - and _ where plain base64 has + and /. Text that doesn't decode gives an empty object,
    // so a bad token shows up as a failed claim comparison and not as a crash.
    const QByteArray payload = jwt.section('.', 1, 1).toLatin1();
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding)).object();
}

// Stands in for the token service. Every request is stored before the answer is returned, so a
// test can check what was sent as well as how the call reacts. The handler captures this and uses
// both other members, so server has to stay the last one: it is then built after them and
// destroyed before them.
struct ScriptedTokenServer {
    // Read anew for each request, so a test may replace it between two requests and the next one
    // gets the new answer.
    std::optional<HttpResponse> answer = HttpResponse::json(200, R"({"ok":true,"token":"scripted-jwt"})");
    QList<HttpRequest> requests;
    kv::tools::HttpServer server{[this](const HttpRequest &r) {
        requests.append(r);
        return answer;
    }};
    // Port 0 lets the system pick a free port, so tests running side by side don't collide.
    // baseUrl() asks the server for the port and is only useful after this call.
    ScriptedTokenServer() { server.listen(QHostAddress::LocalHost, 0); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }
};

} // namespace

// One backend process serves the whole class, while each test builds its own CallFixture, so
// statuses, rooms and stored settings don't leak between tests. A test first fills in config and
// settings, then makes the session and calls begin(). The token request is asynchronous, so
// results are awaited with the QTRY macros before anything else is compared.
class TstCallToken : public QObject {
    Q_OBJECT
    BackendProcess m_backend;

private slots:
    // Runs once before the other slots. If it fails, QtTest runs none of them, and the backend's
    // log becomes the failure message.
    void initTestCase() { QVERIFY2(m_backend.start(), m_backend.log().constData()); }

    void fetchesItsOwnTokenFromTheBackend()
    {
        CallFixture f;
        f.env.services.config = m_backend.config();
        // The stored name carries another domain on purpose: only "anna" may reach the token's
        // name claim.
        f.env.settings.values.insert("username", "anna@elders.example");
        f.env.settings.values.insert("password", "geheim");
        auto &s = f.make(QString());
        // Accents, capitals and a space have to survive both the request's URL encoding and the
        // token's JSON; the claim below must equal this text exactly.
        s.setProperty("roomName", QStringLiteral("meet-ÉÉN 1"));
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        // Compares the full history, so a repeated, missing or extra status fails even when the
        // last one is right.
        QCOMPARE(f.statuses, (QStringList{"Token ophalen…", "Verbinden met server…", "Verbonden · end-to-end beveiligd"}));
        const QJsonObject c = claims(f.room()->connectedToken);
        QCOMPARE(c.value("name").toString(), QStringLiteral("anna")); // the chat account's local part
        QCOMPARE(c.value("video").toObject().value("room").toString(), QStringLiteral("meet-ÉÉN 1"));
        QCOMPARE(f.room()->connectedUrl, QStringLiteral("wss://lk.example"));
    }

    void wrongApiKeyIsATokenError()
    {
        CallFixture f;
        f.env.services.config = m_backend.config();
        // Only the key differs from the working configuration, so the 401 can have no other cause.
        // The status shows the HTTP code and no room is made.
        f.env.services.config.apiKey = QStringLiteral("wrong-key-000");
        auto &s = f.make(QString());
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Token-fout (HTTP 401)"));
        QVERIFY(f.rooms.rooms.isEmpty());
    }

    // Leaving while the token request runs: the room is made but never connected.
    void leavingDuringTheTokenRequestNeverConnects()
    {
        CallFixture f;
        f.env.services.config = m_backend.config();
        auto &s = f.make(QString());
        s.begin();
        // A plain compare without waiting: begin() sets this status before it returns, and the
        // answer can't have been handled yet because the event loop hasn't run in between.
        QCOMPARE(s.status(), QStringLiteral("Token ophalen…"));
        s.setShown(false);
        f.state.reset();
        // The answer arrives after the call was left, and only then is the room created and
        // disposed of. Comparing the journal without this wait would miss its last two entries.
        QTRY_COMPARE(f.journal.count("dispose"), 1);
        // The order matters: the screen lock and overlay are given up at once, before the late
        // answer makes the room. No connect entry may appear, and the single status below shows
        // that nothing was reported after leaving.
        QCOMPARE(f.journal, (QStringList{"awake on", "awake off", "overlay hide", "create", "dispose"}));
        QCOMPARE(f.statuses.size(), 1);
    }

    void sendsTheHeadersInOrder_data()
    {
        QTest::addColumn<QString>("username"); // "<none>": never stored
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("jid");
        QTest::addColumn<QByteArray>("sentPassword");
        QTest::newRow("plain name") << "anna" << "pw" << QByteArray("anna@chat.example") << QByteArray("pw");
        QTest::newRow("name with @ is cut at the first") << "anna@a@b" << "pw" << QByteArray("anna@chat.example") << QByteArray("pw");
        QTest::newRow("nothing stored") << "<none>" << "<none>" << QByteArray("@chat.example") << QByteArray("");
    }
    void sendsTheHeadersInOrder()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, jid);
        QFETCH(QByteArray, sentPassword);
        ScriptedTokenServer server;
        CallFixture f;
        f.env.services.config.apiBaseUrl = server.baseUrl();
        // The marker keeps the key out of the settings altogether, which is a different case from
        // storing an empty text.
        if (username != "<none>")
            f.env.settings.values.insert("username", username);
        if (password != "<none>")
            f.env.settings.values.insert("password", password);
        auto &s = f.make(QString(), kMeetingKey, QString());
        s.setProperty("roomName", QStringLiteral("meet-A&B #1"));
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        QCOMPARE(server.requests.size(), 1);
        const HttpRequest &r = server.requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        // Compares the raw target, before any decoding. An unescaped & would end the room
        // parameter after "meet-A", and an unescaped # would start a fragment, which is not sent
        // to a server.
        QCOMPARE(r.target, QByteArray("/api/livekit_token.php?room=meet-A%26B%20%231"));
        QVERIFY(r.body.isEmpty());
        QStringList ours;
        // The HTTP client adds headers of its own, such as Host, so only the x- names are
        // collected. The list keeps their order and would also show a duplicate.
        for (const auto &[name, value] : r.headers) {
            if (name.startsWith("x-"))
                ours.append(QString::fromLatin1(name));
        }
        QCOMPARE(ours, (QStringList{"x-api-key", "x-jid", "x-password"}));
        QCOMPARE(r.header("x-api-key"), QByteArray("test-api-key1"));
        QCOMPARE(r.header("x-jid"), jid);
        // The header is sent even when no password is stored, then with an empty value, so
        // presence and value are checked apart.
        QVERIFY(r.hasHeader("x-password"));
        QCOMPARE(r.header("x-password"), sentPassword);
        QCOMPARE(f.room()->connectedToken, QStringLiteral("scripted-jwt"));
        // Empty serverUrl: the configured LiveKit server.
        QCOMPARE(f.room()->connectedUrl, f.env.services.config.livekitUrl);
    }

    void answersWithoutAToken_data()
    {
        // Three outcomes: a status other than 200 is reported by its code, even if the body holds
        // a token; a 200 object whose token is missing, empty or null counts as no token; a token
        // of another type, or a body that is no JSON object, is an error with a detail text.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // a status text, or a prefix ending in ": "
        QTest::newRow("403") << 403 << QByteArray(R"({"ok":false})") << "Token-fout (HTTP 403)";
        QTest::newRow("500 with a token") << 500 << QByteArray(R"({"token":"x"})") << "Token-fout (HTTP 500)";
        QTest::newRow("no token member") << 200 << QByteArray(R"({"ok":true})") << "Geen token ontvangen";
        QTest::newRow("empty token") << 200 << QByteArray(R"({"token":""})") << "Geen token ontvangen";
        QTest::newRow("null token") << 200 << QByteArray(R"({"token":null})") << "Geen token ontvangen";
        QTest::newRow("token not a text") << 200 << QByteArray(R"({"token":5})") << "Fout: ";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "Fout: ";
        QTest::newRow("JSON array") << 200 << QByteArray(R"(["token"])") << "Fout: ";
    }
    void answersWithoutAToken()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        ScriptedTokenServer server;
        server.answer = HttpResponse::json(status, body);
        CallFixture f;
        f.env.services.config.apiBaseUrl = server.baseUrl();
        auto &s = f.make(QString());
        s.begin();
        // Waits for any change and not for the expected text, so a wrong status fails at once and
        // shows what it was.
        QTRY_VERIFY(s.status() != QStringLiteral("Token ophalen…"));
        // The wording after the prefix is left open, but there must be some: "Fout: " alone
        // doesn't pass.
        if (expected.endsWith(": "))
            QVERIFY2(s.status().startsWith(expected) && s.status().size() > expected.size(), qPrintable(s.status()));
        else
            QCOMPARE(s.status(), expected);
        QVERIFY(f.rooms.rooms.isEmpty()); // no room without a token
    }

    void noAnswerInTime()
    {
        ScriptedTokenServer server;
        server.answer.reset(); // holds the connection without answering
        CallFixture f;
        f.env.services.config.apiBaseUrl = server.baseUrl();
        auto &s = f.make(QString());
        // Has to be set before begin() starts the request. At 200 ms it ends well within the time
        // QTRY_VERIFY waits.
        s.setTokenTimeout(std::chrono::milliseconds(200));
        s.begin();
        QTRY_VERIFY(s.status().startsWith(QStringLiteral("Fout: ")));
        QVERIFY(f.rooms.rooms.isEmpty());
    }

    // Starting again after the room gave up asks for a fresh token, as the first start did.
    void reconnectFetchesAFreshToken()
    {
        ScriptedTokenServer server;
        CallFixture f;
        f.env.services.config.apiBaseUrl = server.baseUrl();
        auto &s = f.make(QString(), kMeetingKey, QString());
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        QCOMPARE(server.requests.size(), 1);

        // A different token from here on, so the last check can tell a second request from a
        // reused first token. Two requests and two rooms show that reconnecting repeats the whole
        // start.
        server.answer = HttpResponse::json(200, R"({"ok":true,"token":"second-jwt"})");
        f.room()->setConnectionState(room::ConnectionState::Lost);
        s.reconnect();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(f.rooms.rooms.size(), 2);
        QCOMPARE(f.room()->connectedToken, QStringLiteral("second-jwt"));
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_MAIN(TstCallToken)
#include "tst_call_token.moc"
