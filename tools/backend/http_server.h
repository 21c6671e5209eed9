#pragma once
#include "http_request.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;

namespace kv::tools {

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, written to the socket as it is instead of the status, headers and body
    // above (for servers that must misbehave on purpose).
    std::optional<QByteArray> raw;
    bool closeAfter = false;

    static HttpResponse json(int status, const QByteArray &body);
};

// What one client may cost the server. Every limit is a default that the backend's command
// line can change (tests shorten the time-outs).
struct HttpServerLimits {
    // Request line and headers, whether or not their end has arrived.
    qsizetype maxHeaderBlock = kDefaultMaxHeaderBlock;
    // Largest body of any request; the body limit callback can lower it per request.
    qint64 maxBody = 1 << 20;
    // From a request's first byte to the end of its headers.
    int headerTimeoutMs = 10'000;
    // From a request's first byte to the end of its body.
    int requestTimeoutMs = 120'000;
    // A connection without a request under way (new or kept alive) is closed after this; so
    // is one whose queued answer the client does not read for this long.
    int idleTimeoutMs = 30'000;
    // Open connections from one peer address, and from all peers together; beyond them a
    // new connection is answered 503 and closed.
    int maxConnectionsPerPeer = 64;
    int maxConnections = 512;
    // Bodies announced by requests being read, all connections together: a request that
    // would go beyond is answered 503 before its body is read.
    qint64 maxBufferedBodies = 256ll << 20;
    // Answers queued but not yet taken by a client: while one connection has more than
    // this, nothing more is read from it (pipelined requests wait in the kernel).
    qint64 maxQueuedOutputPerConnection = 1 << 20;
};

// A small HTTP/1.1 server: Content-Length bodies, keep-alive, one request at a time per
// connection. The handler answers with a response, or with nothing to hold the connection
// open without answering (held connections have no deadline).
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    // Largest body accepted for a request, given its head (request line and headers). The
    // server never accepts more than limits().maxBody.
    using BodyLimit = std::function<qint64(const HttpRequest &head)>;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    void setMaxBodySize(qint64 bytes) { m_limits.maxBody = bytes; }
    void setBodyLimit(BodyLimit limit) { m_bodyLimit = std::move(limit); }
    // How much of a refused (oversized) body is still read and dropped after the answer, so
    // that a client that sends it anyway gets the answer instead of a reset; 1 MiB without it.
    void setRefusedBodyDrain(BodyLimit drain) { m_drainLimit = std::move(drain); }
    void setLimits(const HttpServerLimits &limits) { m_limits = limits; }
    const HttpServerLimits &limits() const { return m_limits; }

    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection;
    void onNewConnection();
    void process(QTcpSocket *socket);
    void onTimeout(QTcpSocket *socket);
    void onBytesWritten(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void armTimer(Connection *conn);
    bool outputBlocked(QTcpSocket *socket) const;
    // Answers one request; false when the connection takes no further requests.
    bool dispatch(QTcpSocket *socket, Connection *conn, const HttpRequest &request, bool keepAlive);
    void reject(QTcpSocket *socket, int status, const QByteArray &why);
    void releaseBody(Connection *conn);
    static void write(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool closeWhenWritten = true);

    Handler m_handler;
    BodyLimit m_bodyLimit;
    BodyLimit m_drainLimit;
    HttpServerLimits m_limits;
    std::unordered_map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    QHash<QString, int> m_perPeer;
    qint64 m_bufferedBodies = 0;
    QTcpServer *m_server;
};

QByteArray reasonPhrase(int status);

} // namespace kv::tools
