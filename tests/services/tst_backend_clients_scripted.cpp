// The Meeting backend clients against a scripted server that misbehaves on purpose.
#include "http_server.h"
#include "services/file_store_client.h"
#include "core/shared_file.h"
#include "services/http_exchange.h"
#include "services/meeting_service.h"
#include "services/token_service.h"
#include "services/update_service.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace kv;
using kv::tools::HttpRequest;
using kv::tools::HttpResponse;
using namespace std::chrono_literals;

namespace {

// An empty contentType leaves the header out altogether instead of sending it with an empty value.
// The helper adds no other headers.
HttpResponse reply(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    if (!contentType.isEmpty())
        r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = body;
    return r;
}

HttpResponse json(int status, const QByteArray &body) { return reply(status, "application/json", body); }

// Answers every request with `answer` and records what it was sent.
struct ScriptedServer {
    // Looked up again for each request, so a test can swap the answer between two calls on the
    // same server. An empty optional stands for no response at all. The default satisfies clients
    // that want status 200 and a true "ok".
    std::function<std::optional<HttpResponse>(const HttpRequest &)> answer = [](const HttpRequest &) {
        return std::optional(json(200, R"({"ok":true})"));
    };
    QList<HttpRequest> requests;
    // Declared after answer and requests because the handler uses both: they exist before the
    // server does and are destroyed after it. The handler holds this, so a ScriptedServer has to
    // stay at the address where it was built. Requests are recorded before they are answered, so
    // stalled ones are in the list too.
    kv::tools::HttpServer server{[this](const HttpRequest &r) {
        requests.append(r);
        return answer(r);
    }};

    // Port 0 lets the system pick a free port, so tests don't collide on a fixed one. The real
    // number is known after this call, which is why config() asks the server for it.
    ScriptedServer() { server.listen(QHostAddress::LocalHost, 0); }
    void answerWith(HttpResponse r)
    {
        answer = [r](const HttpRequest &) { return std::optional(r); };
    }
    // Leaves the client without a response, so the call ends through the client's own time limit.
    // Tests that use this pass a short limit to stay quick.
    void stall()
    {
        answer = [](const HttpRequest &) { return std::optional<HttpResponse>(); };
    }
    // The two base URLs differ by "/site", which makes a request sent to the wrong base visible in
    // its target: meeting calls arrive under /api, the update check under /site.
    Config config() const
    {
        Config c = Config::fromBuild();
        c.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        c.publicSite = QStringLiteral("http://127.0.0.1:%1/site").arg(server.port());
        return c;
    }
};

// A port on which nothing listens.
Config deadConfig()
{
    // Listening for a moment yields a port that was free, and closing the probe again means a
    // connection to it is refused. Both URLs get that port, so clients using either one fail.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    Config c = Config::fromBuild();
    c.apiBaseUrl = c.publicSite = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return c;
}

} // namespace

// Client and server share one thread. QCoro::waitFor runs an event loop until the coroutine
// finishes, and that loop also lets the scripted server read and answer. The network manager is
// shared by the tests, while a new server on its own port is made for each run, so recorded
// requests don't mix.
class TstBackendClientsScripted : public QObject {
    Q_OBJECT
    QNetworkAccessManager m_network;

private slots:
    void tokenAndInfoSendTheirQueriesExactly()
    {
        ScriptedServer s;
        MeetingService service(&m_network, s.config());
        // The name mixes characters that must be escaped with ones that must stay. Space becomes
        // %20, & becomes %26 so that it can't start a new parameter, é becomes its UTF-8 bytes
        // %C3%89 in capital form, and the newline becomes %0A. The marks -_.!~*'() go through
        // untouched.
        QVERIFY(QCoro::waitFor(service.token(QStringLiteral("abcd-1234"),
                                             QStringLiteral("Jan & Émile — -_.!~*'()\n"))));
        QVERIFY(QCoro::waitFor(service.info(QStringLiteral("AB CD"))));
        // Exactly one request per call: a retry or an extra probe would raise the count.
        QCOMPARE(s.requests.size(), 2);
        QCOMPARE(s.requests[0].method, QByteArray("GET"));
        QCOMPARE(s.requests[0].target,
                 QByteArray("/api/meet.php?action=token&code=abcd-1234"
                            "&name=Jan%20%26%20%C3%89mile%20%E2%80%94%20-_.!~*'()%0A"));
        QVERIFY(s.requests[0].body.isEmpty());
        QCOMPARE(s.requests[1].target, QByteArray("/api/meet.php?action=info&code=AB%20CD"));
    }

    // Qt Test runs the slot of the same name without _data once for each row added here. The row
    // is named after the status, so a failure shows which one broke.
    void tokenHandsRefusalsOnWhateverTheStatus_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : {200, 400, 401, 403, 404, 409, 410, 429, 500, 503})
            QTest::addRow("%d", status) << status;
    }
    void tokenHandsRefusalsOnWhateverTheStatus()
    {
        QFETCH(int, status);
        ScriptedServer s;
        const QByteArray refusal =
            R"({"ok":false,"error":"not_open","start_ts":1797400000,"message":"Nog niet open."})";
        s.answerWith(json(status, refusal));
        // The temporary service lives until the end of the full expression, and waitFor is part of
        // it, so the object outlasts the coroutine running on it. Storing the task and waiting in
        // a later statement would leave the coroutine with a destroyed service.
        const auto notOpen =
            QCoro::waitFor(MeetingService(&m_network, s.config()).token(QStringLiteral("A"), QStringLiteral("n")));
        QVERIFY(notOpen);
        // Comparing the whole object proves that the caller gets the server's reason and message
        // with nothing added, dropped or converted.
        QCOMPARE(*notOpen, QJsonDocument::fromJson(refusal).object());
    }

    void tokenWithoutAJsonObjectIsAbsent()
    {
        ScriptedServer s;
        MeetingService service(&m_network, s.config());
        // A server error page, a JSON array and an empty body all count as no reply. The array
        // comes with status 200, so it is the shape of the body that decides here, not the status.
        s.answerWith(reply(500, "text/html", "<html><body>Internal Server Error</body></html>"));
        QVERIFY(!QCoro::waitFor(service.token(QStringLiteral("A"), QStringLiteral("n"))));
        s.answerWith(json(200, R"(["ok"])"));
        QVERIFY(!QCoro::waitFor(service.token(QStringLiteral("A"), QStringLiteral("n"))));
        s.answerWith(json(403, ""));
        QVERIFY(!QCoro::waitFor(service.token(QStringLiteral("A"), QStringLiteral("n"))));
    }

    // info is stricter than token: a refusal is not handed on but gives an empty result, so the
    // caller can't tell it from a failed connection.
    void infoNeedsStatus200AndOkTrue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("present");
        QTest::newRow("e2ee 1") << 200 << QByteArray(R"({"ok":true,"e2ee":1})") << true;
        // "ok" has to be the JSON boolean true. The text "true" and the number 1 are refused, so a
        // loose conversion to bool in the client would fail these two rows.
        QTest::newRow("ok is the text true") << 200 << QByteArray(R"({"ok":"true","e2ee":1})") << false;
        QTest::newRow("ok is 1") << 200 << QByteArray(R"({"ok":1})") << false;
        QTest::newRow("ok missing") << 200 << QByteArray(R"({"e2ee":1})") << false;
        // The body alone would pass, so this row fails if the client stops looking at the status.
        QTest::newRow("404 with ok true") << 404 << QByteArray(R"({"ok":true})") << false;
        QTest::newRow("array") << 200 << QByteArray(R"([{"ok":true}])") << false;
        QTest::newRow("not json") << 200 << QByteArray("ok") << false;
    }
    void infoNeedsStatus200AndOkTrue()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, present);
        ScriptedServer s;
        s.answerWith(json(status, body));
        const auto info = QCoro::waitFor(MeetingService(&m_network, s.config()).info(QStringLiteral("X")));
        QCOMPARE(bool(info), present);
        if (present)
            QCOMPARE(info->value("e2ee"), QJsonValue(1)); // handed on unchanged
    }

    void createSendsItsRequestExactly()
    {
        ScriptedServer s;
        s.answerWith(json(200, R"({"ok":true,"code":"QWER-TYUI"})"));
        MeetingService service(&m_network, s.config());
        // A planned meeting sends its start time and duration. With start 0 both parameters are
        // left out, even though 45 minutes is passed in the second call too, so the duration
        // counts only together with a start.
        QVERIFY(QCoro::waitFor(service.create(QStringLiteral("Overleg & co"), QStringLiteral("geheim é"), 45,
                                              1797400000)));
        QVERIFY(QCoro::waitFor(service.create(QStringLiteral("Nu"), QStringLiteral("pw"), 45, 0)));
        QCOMPARE(s.requests.size(), 2);
        // A reference into the list, valid because no further request is made in this test.
        // Another call would append to the list and could move its elements.
        const HttpRequest &planned = s.requests[0];
        QCOMPARE(planned.method, QByteArray("POST"));
        QCOMPARE(planned.target, QByteArray("/api/meet.php?action=create&e2ee=1&title=Overleg%20%26%20co"
                                            "&start_ts=1797400000&duration_min=45"));
        // The host password travels in a header as UTF-8 bytes and is absent from the target,
        // which the exact comparison above confirms. é is the two bytes C3 A9.
        QCOMPARE(planned.header("x-host-secret"), QByteArray("geheim \xC3\xA9"));
        QVERIFY(planned.body.isEmpty());
        QCOMPARE(s.requests[1].target, QByteArray("/api/meet.php?action=create&e2ee=1&title=Nu"));
        QCOMPARE(s.requests[1].header("x-host-secret"), QByteArray("pw"));
    }

    void createBuildsLinksItself()
    {
        ScriptedServer s;
        // The reply carries links to a foreign host. The client must replace them with links built
        // from its own publicSite, while fields it doesn't know, such as "extra", are kept.
        const QJsonObject sent{{"ok", true}, {"code", "QWER-TYUI"}, {"title", "T"}, {"host_token", "ht"},
                               {"join_url", "https://evil.example/"}, {"host_url", "https://evil.example/h"},
                               {"extra", QJsonArray{1}}};
        s.answerWith(json(200, QJsonDocument(sent).toJson()));
        const auto made = QCoro::waitFor(
            MeetingService(&m_network, s.config()).create(QStringLiteral("T"), QStringLiteral("pw"), 30, 0));
        QVERIFY(made);
        // The key is absent from the server's reply, so it is made on the client side. It goes
        // into the link after the #, the fragment part of a URL, which browsers do not send to the
        // server.
        const QString key = made->value("e2ee_key").toString();
        QCOMPARE(key.size(), 43);
        const QString join = s.config().publicSite + QStringLiteral("/meet?code=QWER-TYUI#k=") + key;
        QCOMPARE(made->value("join_url").toString(), join);
        // The host link is the join link plus the host token, also in the fragment. With token
        // "ht" it ends in "&h=ht".
        QCOMPARE(made->value("host_url").toString(), join + QStringLiteral("&h=ht"));
        QCOMPARE(made->value("title").toString(), QStringLiteral("T"));
        QCOMPARE(made->value("extra"), QJsonValue(QJsonArray{1}));

        // Every meeting gets its own key.
        const auto again = QCoro::waitFor(
            MeetingService(&m_network, s.config()).create(QStringLiteral("T"), QStringLiteral("pw"), 30, 0));
        QVERIFY(again && again->value("e2ee_key") != made->value("e2ee_key"));
    }

    void createJudgesTheReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("hostUrlSuffix"); // after the join link; "-" = empty host link
        // A missing, null or empty host token still gives a meeting, just without a host link. A
        // token of the wrong type, the number 5 further down, makes the whole reply count as
        // absent.
        QTest::newRow("no host token") << 200 << QByteArray(R"({"ok":true,"code":"C"})") << true << "-";
        QTest::newRow("null host token") << 200 << QByteArray(R"({"ok":true,"code":"C","host_token":null})") << true
                                         << "-";
        QTest::newRow("empty host token") << 200 << QByteArray(R"({"ok":true,"code":"C","host_token":""})") << true
                                          << "-";
        QTest::newRow("host token a number") << 200 << QByteArray(R"({"ok":true,"code":"C","host_token":5})")
                                             << false << "";
        QTest::newRow("ok the text true") << 200 << QByteArray(R"({"ok":"true","code":"C"})") << false << "";
        // Success means exactly 200. Another 2xx status is refused even when the body is complete.
        QTest::newRow("status 201") << 201 << QByteArray(R"({"ok":true,"code":"C"})") << false << "";
        QTest::newRow("refused") << 403 << QByteArray(R"({"ok":false,"error":"forbidden"})") << false << "";
        // Without a code no join link can be built, so the result is empty. A numeric code is not
        // converted to text but treated the same way.
        QTest::newRow("no code") << 200 << QByteArray(R"({"ok":true})") << false << "";
        QTest::newRow("code a number") << 200 << QByteArray(R"({"ok":true,"code":1234})") << false << "";
    }
    void createJudgesTheReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, present);
        QFETCH(QString, hostUrlSuffix);
        ScriptedServer s;
        s.answerWith(json(status, body));
        const auto made = QCoro::waitFor(
            MeetingService(&m_network, s.config()).create(QStringLiteral("T"), QStringLiteral("pw"), 30, 0));
        QCOMPARE(bool(made), present);
        // Expects an empty string, not a missing field: a missing key reads as undefined and would
        // not compare equal. The suffix column is not consulted for refused replies, since there
        // is no object to read.
        if (present && hostUrlSuffix == QLatin1String("-"))
            QCOMPARE(made->value("host_url"), QJsonValue(QString()));
    }

    void bodiesAreReadInTheirCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("title");
        // Byte E9 is é in ISO-8859-1 but is not valid UTF-8 on its own, so reading this body as
        // UTF-8 would lose the letter.
        QTest::newRow("ISO-8859-1 named") << QByteArray("application/json; charset=ISO-8859-1")
                                          << QByteArray("{\"ok\":true,\"title\":\"Caf\xE9\"}") << QStringLiteral("Café");
        // A text type that names no charset is read as ISO-8859-1, while application/json without
        // one, in the next row, is read as UTF-8.
        QTest::newRow("ISO-8859-1 by default") << QByteArray("text/plain")
                                               << QByteArray("{\"ok\":true,\"title\":\"Caf\xE9\"}")
                                               << QStringLiteral("Café");
        QTest::newRow("UTF-8 json") << QByteArray("application/json")
                                    << QByteArray("{\"ok\":true,\"title\":\"Caf\xC3\xA9 \xE2\x80\x94\"}")
                                    << QStringLiteral("Café —");
        // The declared type wins over what the bytes look like. The UTF-8 pair C3 A9 is read as
        // two ISO-8859-1 characters, Ã and ©, so the title comes out as "CafÃ©".
        QTest::newRow("UTF-8 bytes sent as html") << QByteArray("text/html")
                                                  << QByteArray("{\"ok\":true,\"title\":\"Caf\xC3\xA9\"}")
                                                  << QStringLiteral("CafÃ©");
    }
    void bodiesAreReadInTheirCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, title);
        ScriptedServer s;
        s.answerWith(reply(200, contentType, body));
        const auto info = QCoro::waitFor(MeetingService(&m_network, s.config()).info(QStringLiteral("X")));
        QVERIFY(info);
        QCOMPARE(info->value("title").toString(), title);
    }

    void stalledRepliesHitTheTimeLimit()
    {
        ScriptedServer s;
        s.stall();
        // The third argument is the time limit. It applies to each call separately, so the three
        // waits below take about 300 ms each.
        MeetingService service(&m_network, s.config(), 300ms);
        QVERIFY(!QCoro::waitFor(service.token(QStringLiteral("A"), QStringLiteral("n"))));
        QVERIFY(!QCoro::waitFor(service.info(QStringLiteral("A"))));
        QVERIFY(!QCoro::waitFor(service.create(QStringLiteral("T"), QStringLiteral("pw"), 30, 0)));

        // Headers and half a body, then nothing: the body is part of the wait.
        HttpResponse half;
        // The header promises 40 bytes and 11 follow, so the client has a valid status but must
        // keep waiting for the rest. A limit that ended once the headers were in would hang here.
        half.raw = QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
                              "{\"ok\":true,");
        s.answerWith(half);
        QVERIFY(!QCoro::waitFor(service.info(QStringLiteral("A"))));
    }

    // The limit covers the whole exchange: a reply that keeps trickling in is still cut off.
    void trickledReplyIsCutOffByTheWholeExchangeLimit()
    {
        const QByteArray body = R"({"ok":true,"e2ee":1,"title":"langzaam binnen"})";
        // A plain socket server is used because the body has to be spread over time, where the
        // scripted server gives its whole answer at once.
        QTcpServer trickler;
        QVERIFY(trickler.listen(QHostAddress::LocalHost, 0));
        connect(&trickler, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = trickler.nextPendingConnection();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n");
            // The timer belongs to the socket and is destroyed with it, so it can't fire on a
            // deleted connection.
            auto *timer = new QTimer(socket);
            // The counter must outlive this handler, which returns before the first tick. Each
            // connection gets its own, so the second request below starts again at the first byte.
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
                socket->write(body.mid((*sent)++, 1));
                if (*sent == body.size())
                    timer->stop();
            });
            // The body is 46 bytes, so at one byte per 25 ms it takes about 1150 ms. Under the 400
            // ms limit below, roughly 16 bytes have arrived when the call is cut off. A limit that
            // restarted on each received byte would never trigger.
            timer->start(25); // the whole body takes over a second; no pause is longer than 25 ms
        });
        Config c = Config::fromBuild();
        c.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(trickler.serverPort());
        QVERIFY(!QCoro::waitFor(MeetingService(&m_network, c, 400ms).info(QStringLiteral("A"))));
        // With a generous limit the same reply is complete and accepted.
        QVERIFY(QCoro::waitFor(MeetingService(&m_network, c, 10s).info(QStringLiteral("A"))));
    }

    void noServerMeansAbsent()
    {
        // A refused connection gives the same empty result as a timeout, not an exception or a
        // hanging task. The update check is included because it uses publicSite, the other base
        // URL.
        MeetingService service(&m_network, deadConfig());
        QVERIFY(!QCoro::waitFor(service.token(QStringLiteral("A"), QStringLiteral("n"))));
        QVERIFY(!QCoro::waitFor(service.info(QStringLiteral("A"))));
        QVERIFY(!QCoro::waitFor(service.create(QStringLiteral("T"), QStringLiteral("pw"), 30, 0)));
        QVERIFY(!QCoro::waitFor(UpdateService(&m_network, deadConfig()).check(1)));
    }

    void updateCheckJudgesTheManifest_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QStringList>("texts"); // versionName, exeUrl, notes
        const QByteArray full = R"({"version":8,"versionName":"1.4.2","exe_url":"https://x/s.exe","notes":"Nieuw"})";
        // An update is offered when the manifest's version is strictly higher than the running
        // build: 8 is offered to build 7, but not to 8 or 9.
        QTest::newRow("one higher") << 7 << 200 << full << true << QStringList{"1.4.2", "https://x/s.exe", "Nieuw"};
        QTest::newRow("equal") << 8 << 200 << full << false << QStringList{};
        QTest::newRow("older") << 9 << 200 << full << false << QStringList{};
        // Fractions are cut off towards zero before the comparison. 7.9 becomes 7, which is not
        // above build 7. In the next row -0.5 becomes 0, which is above -1; rounding down would
        // give -1 and no offer.
        QTest::newRow("7.9 counts as 7") << 7 << 200 << QByteArray(R"({"version":7.9})") << false << QStringList{};
        QTest::newRow("-0.5 counts as 0") << -1 << 200 << QByteArray(R"({"version":-0.5})") << true
                                          << QStringList{"", "", ""};
        QTest::newRow("missing version is 0") << 0 << 200 << QByteArray(R"({"versionName":"x"})") << false
                                              << QStringList{};
        QTest::newRow("null version is 0") << 0 << 200 << QByteArray(R"({"version":null})") << false
                                           << QStringList{};
        // Text and booleans are not converted. Read as numbers, "9" and true would be 9 and 1,
        // both above build 0, and an update would be offered.
        QTest::newRow("text version") << 0 << 200 << QByteArray(R"({"version":"9"})") << false << QStringList{};
        QTest::newRow("bool version") << 0 << 200 << QByteArray(R"({"version":true})") << false << QStringList{};
        // Here a wrong type doesn't spoil the offer, unlike in the version field: the number 2
        // becomes "2", null becomes empty, and an array becomes its compact JSON.
        QTest::newRow("texts in their text form")
            << 1 << 200 << QByteArray(R"({"version":2,"versionName":2,"exe_url":null,"notes":["a"]})") << true
            << QStringList{"2", "", "[\"a\"]"};
        QTest::newRow("status 404") << 1 << 404 << full << false << QStringList{};
        QTest::newRow("not an object") << 1 << 200 << QByteArray("[8]") << false << QStringList{};
    }
    void updateCheckJudgesTheManifest()
    {
        QFETCH(int, build);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, offered);
        QFETCH(QStringList, texts);
        ScriptedServer s;
        s.answerWith(json(status, body));
        const auto update = QCoro::waitFor(UpdateService(&m_network, s.config()).check(build));
        // Holds for refused manifests as well: the check asks once and does not try again.
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests[0].method, QByteArray("GET"));
        QCOMPARE(s.requests[0].target, QByteArray("/site/quentachat/vergader-version.json"));
        QCOMPARE(bool(update), offered);
        // The result may be read only when an update is present. The extra parentheses around the
        // list keep the macro from splitting it at its commas.
        if (offered)
            QCOMPARE((QStringList{update->versionName, update->exeUrl, update->notes}), texts);
    }

    void updateCheckHasItsOwnTimeLimit()
    {
        ScriptedServer s;
        s.stall();
        QVERIFY(!QCoro::waitFor(UpdateService(&m_network, s.config(), 300ms).check(0)));
    }

    void filePutSendsTheBlobAndTellsFailuresApart()
    {
        ScriptedServer s;
        FileStoreClient client(&m_network, s.config(), 300ms);
        // The length is given because the blob starts with a zero byte, and a constructor that
        // looks for the end of the string would make it empty. The three leading bytes plus 18
        // characters of text make 21.
        const QByteArray blob("\x00\x01\xFFtag-and-ciphertext", 21);

        s.answerWith(json(200, R"({"ok":true,"id":7})"));
        // The slash in the code is escaped as %2F and é as its UTF-8 bytes, so the code can't
        // alter the shape of the query.
        FilePutResult put = QCoro::waitFor(client.put(QStringLiteral("AB CD/é"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::Replied);
        QVERIFY(put.accepted());
        QCOMPARE(put.reply.value("id"), QJsonValue(7));
        // Checked before the next put, since appending another request may move the list's
        // elements and leave this reference dangling.
        const HttpRequest &sent = s.requests.last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QByteArray("/api/meet.php?action=file_put&code=AB%20CD%2F%C3%A9"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/octet-stream"));
        QVERIFY(!sent.hasHeader("x-api-key"));
        QCOMPARE(sent.body, blob);

        // A refusal in proper JSON is still a reply: the outcome is Replied, and accepted() is
        // what tells success from refusal.
        s.answerWith(json(200, R"({"ok":false})"));
        put = QCoro::waitFor(client.put(QStringLiteral("A"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::Replied);
        QVERIFY(!put.accepted());

        // The status is judged before the body, so "ok":true in a 500 reply doesn't count as
        // stored. The status is kept for the caller.
        s.answerWith(json(500, R"({"ok":true,"id":1})"));
        put = QCoro::waitFor(client.put(QStringLiteral("A"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::BadStatus);
        QCOMPARE(put.status, 500);
        QVERIFY(!put.accepted());

        s.answerWith(reply(200, "text/html", "<p>stored</p>"));
        put = QCoro::waitFor(client.put(QStringLiteral("A"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::NotJsonObject);
        QCOMPARE(put.status, 200);

        // A server that stays silent and one that can't be reached both give NoReply. The caller
        // can't tell them apart.
        s.stall();
        put = QCoro::waitFor(client.put(QStringLiteral("A"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::NoReply);

        put = QCoro::waitFor(FileStoreClient(&m_network, deadConfig()).put(QStringLiteral("A"), blob));
        QCOMPARE(put.outcome, FilePutResult::Outcome::NoReply);
    }

    void fileGetReturnsTheRawBody()
    {
        ScriptedServer s;
        FileStoreClient client(&m_network, s.config(), 300ms);
        // C3 followed by 28 is not valid UTF-8, so any detour through text would change the bytes
        // and fail the comparison. The length of 15 takes in the zero byte that ends the literal.
        const QByteArray blob("\x00\xC3\x28 not text \xFF", 15);
        s.answerWith(reply(200, "application/octet-stream", blob));
        FileGetResult got = QCoro::waitFor(client.get(QStringLiteral("AB-12"), QStringLiteral("id 1&2")));
        QCOMPARE(got.outcome, FileGetResult::Outcome::Received);
        QCOMPARE(got.body, blob);
        QCOMPARE(s.requests.last().method, QByteArray("GET"));
        QCOMPARE(s.requests.last().target, QByteArray("/api/meet.php?action=file_get&code=AB-12&id=id%201%262"));
        QVERIFY(!s.requests.last().hasHeader("x-api-key"));

        // A refused download is reported by its status, even though the body is readable JSON.
        s.answerWith(json(404, R"({"ok":false})"));
        got = QCoro::waitFor(client.get(QStringLiteral("A"), QStringLiteral("1")));
        QCOMPARE(got.outcome, FileGetResult::Outcome::BadStatus);
        QCOMPARE(got.status, 404);

        s.stall();
        got = QCoro::waitFor(client.get(QStringLiteral("A"), QStringLiteral("1")));
        QCOMPARE(got.outcome, FileGetResult::Outcome::NoReply);
    }

    // Every client reads at most its own limit of reply body, announced or not; one byte less
    // than too much is still read.
    void oversizedRepliesAreAbandoned_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("chunked"); // no Content-Length: the size shows only while reading
        QTest::addColumn<qint64>("extra"); // bytes past the limit
        // Three rows per client: one byte too many with the length announced, one byte too many in
        // chunks, and exactly the limit in chunks, which must still be accepted.
        for (const char *client : {"token", "info", "create", "update", "file_put", "file_get", "livekit_token"}) {
            QTest::addRow("%s announced", client) << QString::fromLatin1(client) << false << qint64(1);
            QTest::addRow("%s chunked", client) << QString::fromLatin1(client) << true << qint64(1);
            QTest::addRow("%s at the limit", client) << QString::fromLatin1(client) << true << qint64(0);
        }
    }
    void oversizedRepliesAreAbandoned()
    {
        QFETCH(QString, client);
        QFETCH(bool, chunked);
        QFETCH(qint64, extra);
        const bool blob = client == QLatin1String("file_get");
        // Downloaded files have their own limit; the other clients, file_put included, read a JSON
        // reply and share one.
        const qint64 size = (blob ? kMaxSharedBlobBytes : kMaxJsonReplyBytes) + extra;
        // One body that suits all the JSON clients: "ok" and "code" for create, version 99 above
        // build 1 for the update check, "token" for livekit_token. Size is then the sole reason
        // for a refusal.
        QByteArray body = "{\"ok\":true,\"version\":99,\"token\":\"t\",\"code\":\"C\",\"id\":1,\"pad\":\"";
        // The 2 leaves room for the closing quote and brace, so the padding brings the body to
        // exactly the wanted size and it stays valid JSON.
        body += QByteArray(size - body.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), size);

        ScriptedServer s;
        HttpResponse r;
        const QByteArray type = blob ? "application/octet-stream" : "application/json";
        // The whole body goes out as one chunk: its size in hexadecimal, the data, then a chunk of
        // size 0 that ends the reply. A client that trusts only Content-Length would read past its
        // limit here.
        if (chunked)
            r.raw = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n"
                    + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
        else
            r = reply(200, type, body);
        s.answerWith(r);

        // The clients report success in different ways, as an optional, through accepted() or as
        // an outcome, so each branch reduces its result to one bool for the check at the end.
        bool got = false;
        const Config c = s.config();
        if (client == QLatin1String("token"))
            got = bool(QCoro::waitFor(MeetingService(&m_network, c).token(QStringLiteral("A"), QStringLiteral("n"))));
        else if (client == QLatin1String("info"))
            got = bool(QCoro::waitFor(MeetingService(&m_network, c).info(QStringLiteral("A"))));
        else if (client == QLatin1String("create"))
            got = bool(QCoro::waitFor(MeetingService(&m_network, c).create(QStringLiteral("T"), QStringLiteral("p"), 0, 0)));
        else if (client == QLatin1String("update"))
            got = bool(QCoro::waitFor(UpdateService(&m_network, c).check(1)));
        else if (client == QLatin1String("file_put"))
            got = QCoro::waitFor(FileStoreClient(&m_network, c).put(QStringLiteral("A"), "blob")).accepted();
        else if (client == QLatin1String("file_get"))
            got = QCoro::waitFor(FileStoreClient(&m_network, c).get(QStringLiteral("A"), QStringLiteral("1"))).outcome
                  == FileGetResult::Outcome::Received;
        else
            got = QCoro::waitFor(TokenService(&m_network, c).fetch(QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("p")))
                      .outcome
                  == TokenReply::Outcome::Token;
        QCOMPARE(got, extra == 0);
    }
};

// Starts a QCoreApplication without a GUI, which supplies the event handling that the sockets,
// timers and waitFor rely on. The .moc include below is needed because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(TstBackendClientsScripted)
#include "tst_backend_clients_scripted.moc"
