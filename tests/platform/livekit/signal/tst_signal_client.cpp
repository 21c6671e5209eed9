// The signal client against a WebSocket server in the test: what it reports, and that a
// socket it has given up on (aborted, replaced) reports nothing more, although that socket
// runs on a thread of its own and may have had messages on their way.
#include "platform/livekit/signal/signal_client.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <memory>
#include <thread>

using kv::room::lk::SignalClient;
using kv::room::lk::SignalOutbox;
namespace lkproto = kv::lkproto;

Q_DECLARE_METATYPE(kv::lkproto::SignalResponse)

namespace {

QByteArray pong(qint64 timestamp)
{
    lkproto::SignalResponse response;
    response.set_pong(timestamp);
    const std::string bytes = response.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Accepts connections; sends each new one `burst` pongs (timestamps 1..burst) at once.
struct Server {
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QList<QWebSocket *> clients;
    QList<QByteArray> received;
    int burst = 0;

    Server()
    {
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            QWebSocket *socket = server.nextPendingConnection();
            socket->setParent(&server); // pending connections come without an owner
            clients.append(socket);
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, &server,
                             [this](const QByteArray &bytes) { received.append(bytes); });
            for (int i = 1; i <= burst; ++i)
                socket->sendBinaryMessage(pong(i));
        });
        server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/rtc").arg(server.serverPort())); }
    bool clientGone(int index) const
    {
        return clients.size() > index && clients[index]->state() == QAbstractSocket::UnconnectedState;
    }
    bool allGone() const
    {
        return std::all_of(clients.begin(), clients.end(),
                           [](QWebSocket *c) { return c->state() == QAbstractSocket::UnconnectedState; });
    }
};

// A query value as the server's form parser reads it: '+' is a space, then %-escapes.
QByteArray formValue(const QUrl &url, const QByteArray &key)
{
    for (const QByteArray &pair : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq >= 0 && pair.left(eq) == key)
            return QByteArray::fromPercentEncoding(QByteArray(pair.mid(eq + 1)).replace('+', ' '));
    }
    return {};
}

QList<qint64> pongsOf(const QSignalSpy &spy)
{
    QList<qint64> out;
    for (const auto &args : spy)
        out.append(args.at(0).value<lkproto::SignalResponse>().pong());
    return out;
}

} // namespace

class TestSignalClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<lkproto::SignalResponse>(); }

    // The single peer connection's join travels in the query: token and request must come out
    // as they went in, read the way the server reads them (padded base64url, form decoding).
    void singlePcJoinReadsBackAsSent_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("adaptive");
        QTest::addColumn<QString>("sid");
        QTest::addColumn<int>("sdpBytes");
        // Offers of different lengths: their base64 text ends with and without '=' padding.
        QTest::newRow("join") << QStringLiteral("eyJhbGciOi.J9x_y-z.sig") << false << QString() << 3001;
        QTest::newRow("resume") << QStringLiteral("tok") << true << QStringLiteral("PA_x1") << 0;
        QTest::newRow("odd token, padded") << QStringLiteral("a+b/c=d&e f") << true << QString() << 3002;
    }
    void singlePcJoinReadsBackAsSent()
    {
        QFETCH(QString, token);
        QFETCH(bool, adaptive);
        QFETCH(QString, sid);
        QFETCH(int, sdpBytes);
        lkproto::JoinRequest request = SignalClient::joinRequest(adaptive);
        std::string sdp;
        for (int i = 0; i < sdpBytes; ++i)
            sdp.push_back(i % 64 == 63 ? '\n' : char(32 + i % 95)); // varied text: '-' and '_' in its base64url
        if (sdpBytes > 0) {
            request.mutable_publisher_offer()->set_type("offer");
            request.mutable_publisher_offer()->set_sdp(sdp);
        }
        if (!sid.isEmpty()) {
            request.set_reconnect(true);
            request.set_participant_sid(sid.toStdString());
            request.set_reconnect_reason(1);
        }
        const QUrl base = SignalClient::baseUrl(QStringLiteral("https://example.org/lk/"));
        const QUrl url = SignalClient::singlePcUrl(base, QStringLiteral("/rtc/v1"), token, request);

        QCOMPARE(url.scheme(), QStringLiteral("wss"));
        QCOMPARE(url.path(), QStringLiteral("/lk/rtc/v1"));
        QCOMPARE(QString::fromUtf8(formValue(url, "access_token")), token);
        const QByteArray wrappedBytes = QByteArray::fromBase64(
            formValue(url, "join_request"), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(!wrappedBytes.isEmpty());
        lkproto::WrappedJoinRequest wrapped;
        QVERIFY(wrapped.ParseFromArray(wrappedBytes.constData(), int(wrappedBytes.size())));
        QCOMPARE(wrapped.compression(), lkproto::WrappedJoinRequest::NONE);
        lkproto::JoinRequest read;
        QVERIFY(read.ParseFromString(wrapped.join_request()));
        QCOMPARE(read.client_info().sdk(), lkproto::ClientInfo::CPP);
        QCOMPARE(read.client_info().protocol(), 17);
        QVERIFY(read.connection_settings().auto_subscribe());
        QCOMPARE(read.connection_settings().adaptive_stream(), adaptive);
        QCOMPARE(read.publisher_offer().sdp() == sdp, true);
        QCOMPARE(read.reconnect(), !sid.isEmpty());
        QCOMPARE(QString::fromStdString(read.participant_sid()), sid);
    }

    // Messages both ways in order; close() lets the server see the socket go and reports it once.
    void exchangesAndCloses()
    {
        Server server;
        server.burst = 3;
        SignalClient client;
        QSignalSpy opened(&client, &SignalClient::opened);
        QSignalSpy messages(&client, &SignalClient::message);
        QSignalSpy closed(&client, &SignalClient::closed);
        client.open(server.url());
        QVERIFY(opened.wait(5000));
        QVERIFY(client.isOpen());
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(pongsOf(messages), (QList<qint64>{1, 2, 3}));

        lkproto::SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(42);
        client.send(ping);
        QTRY_COMPARE(server.received.size(), 1);
        lkproto::SignalRequest got;
        QVERIFY(got.ParseFromArray(server.received[0].constData(), int(server.received[0].size())));
        QCOMPARE(got.ping_req().timestamp(), 42);

        client.close();
        QVERIFY(closed.wait(5000));
        QVERIFY(!client.isOpen());
        QTRY_VERIFY(server.clientGone(0));
        QTest::qWait(100);
        QCOMPARE(closed.size(), 1);
    }

    // Aborted while a burst is still arriving: nothing after the abort is reported, not even
    // what the socket's thread had already passed on; the server sees the socket go.
    void abortDropsWhatWasOnItsWay()
    {
        Server server;
        server.burst = 200;
        SignalClient client;
        QSignalSpy messages(&client, &SignalClient::message);
        QSignalSpy closed(&client, &SignalClient::closed);
        connect(&client, &SignalClient::message, &client, [&client] { client.abort(); });
        client.open(server.url());
        QVERIFY(messages.wait(5000));
        QTRY_VERIFY(server.clientGone(0));
        QTest::qWait(200);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(closed.size(), 0);
        QVERIFY(!client.isOpen());
        // Sending after an abort goes nowhere.
        client.send(lkproto::SignalRequest());
        QTest::qWait(50);
        QCOMPARE(server.received.size(), 0);
    }

    // A new open() replaces the socket at once: only the new connection is heard from.
    void reopenHearsOnlyTheNewSocket()
    {
        Server server;
        server.burst = 200;
        SignalClient client;
        QSignalSpy messages(&client, &SignalClient::message);
        client.open(server.url());
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 5000);
        server.burst = 2;
        messages.clear();
        client.open(server.url());
        QTRY_COMPARE(server.clients.size(), 2);
        QTRY_COMPARE(messages.size(), 2);
        QTest::qWait(200);
        QCOMPARE(pongsOf(messages), (QList<qint64>{1, 2}));
        QTRY_VERIFY(server.clientGone(0));
    }

    // The outbox sends from another thread only while the socket is open, in the order sent
    // there; before the socket opens and after it was aborted nothing goes out.
    void outboxSendsFromAnyThreadWhileOpen()
    {
        Server server;
        SignalClient client;
        const std::shared_ptr<SignalOutbox> outbox = client.outbox();
        auto sendFromThread = [&outbox](qint64 first, int count) {
            int accepted = 0;
            std::thread sender([&] {
                for (qint64 t = first; t < first + count; ++t) {
                    lkproto::SignalRequest ping;
                    ping.mutable_ping_req()->set_timestamp(t);
                    accepted += outbox->send(ping) ? 1 : 0;
                }
            });
            sender.join();
            return accepted;
        };
        QCOMPARE(sendFromThread(1, 3), 0);

        QSignalSpy opened(&client, &SignalClient::opened);
        client.open(server.url());
        QVERIFY(opened.wait(5000));
        QCOMPARE(sendFromThread(100, 50), 50);
        QTRY_COMPARE(server.received.size(), 50);
        for (int i = 0; i < 50; ++i) {
            lkproto::SignalRequest got;
            QVERIFY(got.ParseFromArray(server.received[i].constData(), int(server.received[i].size())));
            QCOMPARE(got.ping_req().timestamp(), 100 + i);
        }

        client.abort();
        QCOMPARE(sendFromThread(200, 3), 0);
        QTest::qWait(50);
        QCOMPARE(server.received.size(), 50);
    }

    // Nobody listening: closed() once, never opened().
    void refusedConnectionReportsClosed()
    {
        quint16 port = 0;
        {
            Server gone;
            port = gone.server.serverPort();
        }
        SignalClient client;
        QSignalSpy opened(&client, &SignalClient::opened);
        QSignalSpy closed(&client, &SignalClient::closed);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/rtc").arg(port)));
        QVERIFY(closed.wait(5000));
        QTest::qWait(100);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(opened.size(), 0);
    }

    // Destroyed while open and receiving, with earlier sockets still finishing: returns, and
    // the server sees the socket go.
    void destroyedWhileOpen()
    {
        Server server;
        server.burst = 500;
        auto client = std::make_unique<SignalClient>();
        client->open(server.url());
        client->open(server.url());
        QSignalSpy opened(client.get(), &SignalClient::opened);
        QVERIFY(opened.wait(5000));
        QTRY_VERIFY(!server.clients.isEmpty());
        client.reset();
        QTRY_VERIFY(server.allGone());
    }
};

QTEST_GUILESS_MAIN(TestSignalClient)
#include "tst_signal_client.moc"
