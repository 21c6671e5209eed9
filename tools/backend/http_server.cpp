#include "http_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace kv::tools {

namespace {
// What Qt takes from the kernel per connection before we read it: while a connection waits
// for its client to take its answers, the rest stays in the kernel (TCP flow control).
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// Answers queued for all connections together before every connection stops reading.
constexpr qint64 kMaxQueuedOutputTotal = 256ll << 20;
// A refused or finished connection whose client does not take our last words is cut off.
constexpr int kClosingGraceMs = 5'000;
// After refusing an oversized body, so much of it is still read (and dropped) before closing,
// unless the drain callback allows more, so that a client still sending gets our answer rather
// than a reset; not the whole of any announced body, which would keep us busy reading.
constexpr qint64 kMaxDiscardBytes = 1 << 20;
} // namespace

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    r.body = body;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

// Per-connection state: bytes not yet consumed and where the request being read stands.
struct HttpServer::Connection {
    enum class State {
        Idle,    // between requests (kept alive), nothing of the next one yet
        Head,    // reading a request line and headers
        Body,    // reading a body that will be handed over
        Discard, // refused an oversized body; reading a little of it without keeping it, then closing
        Held,    // the handler holds the request open: nothing more is read, no deadline
        Closing, // last answer written; the connection ends once the client has it
    };
    State state = State::Head;
    QString peerKey;   // empty when not counted against the per-peer cap
    QByteArray buffer;
    qsizetype scanned = 0; // bytes of the buffer known to hold no complete head
    std::optional<HttpRequestHead> head; // the request whose body is being read
    qint64 reserved = 0;                 // this connection's share of m_bufferedBodies
    qint64 discardLeft = 0;
    bool continueSent = false;           // "100 Continue" already sent for the request being read
    bool paused = false;                 // waiting for queued answers to drain
    QElapsedTimer requestClock;          // since the first byte of the request being read
    QTimer timer;
};

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    for (auto &[socket, conn] : m_connections) {
        socket->disconnect(this);
        conn->timer.stop();
    }
}

bool HttpServer::listen(const QHostAddress &address, quint16 port) { return m_server->listen(address, port); }

quint16 HttpServer::port() const { return m_server->serverPort(); }

QString HttpServer::errorString() const { return m_server->errorString(); }

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto owned = std::make_unique<Connection>();
        Connection *conn = owned.get();
        m_connections.emplace(socket, std::move(owned));
        socket->setReadBufferSize(kSocketReadBuffer);
        conn->timer.setSingleShot(true);
        connect(&conn->timer, &QTimer::timeout, this, [this, socket] { onTimeout(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { onBytesWritten(socket); });
        // Queued: a socket can disconnect while one of our own calls on it is still running.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); }, Qt::QueuedConnection);

        const QString peer = socket->peerAddress().toString();
        const int counted = int(m_connections.size()) - 1; // this one not included
        if (m_perPeer.value(peer) >= m_limits.maxConnectionsPerPeer || counted >= m_limits.maxConnections) {
            reject(socket, 503, "too many connections");
            conn->state = Connection::State::Closing;
            armTimer(conn);
            continue;
        }
        conn->peerKey = peer;
        ++m_perPeer[peer];
        conn->requestClock.start();
        armTimer(conn);
    }
}

void HttpServer::drop(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection *conn = found->second.get();
    releaseBody(conn);
    if (!conn->peerKey.isEmpty() && --m_perPeer[conn->peerKey] <= 0)
        m_perPeer.remove(conn->peerKey);
    m_connections.erase(found);
    socket->deleteLater();
}

void HttpServer::releaseBody(Connection *conn)
{
    m_bufferedBodies -= conn->reserved;
    conn->reserved = 0;
}

bool HttpServer::outputBlocked(QTcpSocket *socket) const
{
    if (socket->bytesToWrite() > m_limits.maxQueuedOutputPerConnection)
        return true;
    qint64 total = 0;
    for (const auto &entry : m_connections)
        total += entry.first->bytesToWrite();
    return total > kMaxQueuedOutputTotal;
}

void HttpServer::armTimer(Connection *conn)
{
    using State = Connection::State;
    int ms = -1;
    if (conn->paused) {
        ms = m_limits.idleTimeoutMs; // restarted whenever the client takes some of its answers
    } else {
        switch (conn->state) {
        case State::Idle: ms = m_limits.idleTimeoutMs; break;
        case State::Head: ms = m_limits.headerTimeoutMs - int(conn->requestClock.elapsed()); break;
        case State::Body: ms = m_limits.requestTimeoutMs - int(conn->requestClock.elapsed()); break;
        case State::Discard: ms = m_limits.requestTimeoutMs - int(conn->requestClock.elapsed()); break;
        case State::Closing: ms = std::min(kClosingGraceMs, m_limits.idleTimeoutMs); break;
        case State::Held: break;
        }
    }
    if (ms < 0 && conn->state != State::Held && !conn->paused)
        ms = 0;
    if (ms < 0)
        conn->timer.stop();
    else
        conn->timer.start(ms);
}

void HttpServer::onTimeout(QTcpSocket *socket)
{
    using State = Connection::State;
    const auto found = m_connections.find(socket);
    if (found == m_connections.end() || socket->state() != QAbstractSocket::ConnectedState)
        return;
    Connection *conn = found->second.get();
    if (conn->paused || conn->state == State::Closing) {
        socket->abort(); // the client does not take what we send
        return;
    }
    switch (conn->state) {
    case State::Discard: // answered already
        socket->disconnectFromHost();
        conn->state = State::Closing;
        armTimer(conn);
        return;
    case State::Head:
        if (conn->buffer.isEmpty() && socket->bytesAvailable() == 0) {
            socket->abort(); // connected and never said anything
            return;
        }
        [[fallthrough]];
    case State::Body:
        releaseBody(conn);
        reject(socket, 408, "request not complete in time");
        conn->state = State::Closing;
        armTimer(conn);
        return;
    case State::Idle:
        socket->disconnectFromHost();
        conn->state = State::Closing;
        armTimer(conn);
        return;
    case State::Held:
    case State::Closing:
        return;
    }
}

void HttpServer::onBytesWritten(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection *conn = found->second.get();
    if (conn->paused)
        process(socket);
    else if (conn->state == Connection::State::Closing)
        armTimer(conn); // the client is taking its last answer: give it time to finish
    // Answers of other connections may have been what held the paused ones back.
    if (!outputBlocked(socket)) {
        QList<QTcpSocket *> paused;
        for (const auto &entry : m_connections)
            if (entry.second->paused && entry.first != socket)
                paused.append(entry.first);
        for (QTcpSocket *other : paused)
            process(other);
    }
}

void HttpServer::process(QTcpSocket *socket)
{
    using State = Connection::State;
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection *conn = found->second.get();
    if (conn->state == State::Held || conn->state == State::Closing)
        return;
    conn->paused = outputBlocked(socket);
    if (conn->paused) {
        armTimer(conn);
        return; // what the client sends waits in Qt's and the kernel's buffers
    }
    conn->buffer += socket->readAll();

    while (socket->state() == QAbstractSocket::ConnectedState) {
        if (outputBlocked(socket)) {
            conn->paused = true;
            break;
        }
        if (conn->state == State::Idle) {
            if (conn->buffer.isEmpty())
                break;
            conn->state = State::Head;
            conn->requestClock.start();
        }

        if (conn->state == State::Head) {
            // Looks for the head's end only in what is new, so that a head sent in many small
            // pieces costs no more than one sent at once.
            const qsizetype from = std::max<qsizetype>(0, conn->scanned - 3);
            if (conn->buffer.size() < m_limits.maxHeaderBlock && conn->buffer.indexOf("\r\n\r\n", from) < 0) {
                conn->scanned = conn->buffer.size();
                break;
            }
            conn->scanned = 0;
            HttpHeadResult parsed = parseRequestHead(conn->buffer, m_limits.maxHeaderBlock);
            if (std::holds_alternative<HttpNeedMore>(parsed))
                break;
            if (const auto *error = std::get_if<HttpParseError>(&parsed)) {
                reject(socket, error->status, error->why);
                conn->state = State::Closing;
                break;
            }
            HttpRequestHead &head = std::get<HttpRequestHead>(parsed);
            conn->buffer.remove(0, head.headLength);
            head.request.peer = socket->peerAddress();
            qint64 limit = m_limits.maxBody;
            if (m_bodyLimit)
                limit = std::min(limit, m_bodyLimit(head.request));
            if (head.contentLength > limit) {
                // Refused at once, before its body: a client that waits for "100 Continue"
                // sends nothing more, one that sends anyway gets our answer while it does.
                head.request.bodyTooLarge = true;
                std::optional<HttpResponse> response = m_handler(head.request);
                if (!response) {
                    conn->state = State::Held;
                    break;
                }
                write(socket, *response, false, false);
                if (head.expectsContinue) {
                    socket->disconnectFromHost();
                    conn->state = State::Closing;
                    break;
                }
                const qint64 drain = m_drainLimit ? m_drainLimit(head.request) : kMaxDiscardBytes;
                conn->discardLeft = std::min(head.contentLength, drain);
                conn->state = State::Discard;
                continue;
            }
            if (m_bufferedBodies + head.contentLength > m_limits.maxBufferedBodies) {
                reject(socket, 503, "busy, try again later");
                conn->state = State::Closing;
                break;
            }
            conn->reserved = head.contentLength;
            m_bufferedBodies += head.contentLength;
            if (head.contentLength > kSocketReadBuffer)
                conn->buffer.reserve(head.contentLength + kSocketReadBuffer);
            conn->head = std::move(head);
            conn->continueSent = false;
            conn->state = State::Body;
            continue;
        }

        if (conn->state == State::Discard) {
            const qint64 n = std::min<qint64>(conn->buffer.size(), conn->discardLeft);
            conn->buffer.remove(0, n);
            conn->discardLeft -= n;
            if (conn->discardLeft > 0)
                break;
            conn->buffer.clear();
            socket->disconnectFromHost();
            conn->state = State::Closing;
            break;
        }

        if (conn->state == State::Body) {
            const qint64 length = conn->head->contentLength;
            if (conn->buffer.size() < length) {
                // Clients that announce "Expect: 100-continue" wait for this before the body.
                if (!conn->continueSent && conn->head->expectsContinue) {
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                    conn->continueSent = true;
                }
                break; // wait for the rest of the body
            }
            HttpRequestHead head = std::move(*conn->head);
            conn->head.reset();
            if (conn->buffer.size() == length) {
                head.request.body = std::move(conn->buffer);
                conn->buffer = QByteArray();
            } else {
                head.request.body = conn->buffer.first(length);
                conn->buffer.remove(0, length);
            }
            conn->state = State::Idle;
            const bool more = dispatch(socket, conn, head.request, head.keepAlive);
            releaseBody(conn);
            if (!more)
                break;
            continue;
        }
        break;
    }
    armTimer(conn);
}

bool HttpServer::dispatch(QTcpSocket *socket, Connection *conn, const HttpRequest &request, bool keepAlive)
{
    std::optional<HttpResponse> response = m_handler(request);
    if (!response) {
        conn->state = Connection::State::Held;
        return false;
    }
    keepAlive = keepAlive && !response->closeAfter;
    write(socket, *response, keepAlive);
    if (!keepAlive)
        conn->state = Connection::State::Closing;
    return keepAlive;
}

void HttpServer::reject(QTcpSocket *socket, int status, const QByteArray &why)
{
    const QByteArray error = status == 408 ? "timeout" : status == 503 ? "busy" : "bad_request";
    HttpResponse r = HttpResponse::json(status, "{\"ok\":false,\"error\":\"" + error + "\",\"message\":\"" + why + "\"}");
    write(socket, r, false);
}

void HttpServer::write(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool closeWhenWritten)
{
    if (response.raw) {
        socket->write(*response.raw);
    } else {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                          + "\r\n";
        for (const auto &h : response.headers)
            head += h.first + ": " + h.second + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body);
    }
    if (!keepAlive && closeWhenWritten)
        socket->disconnectFromHost();
}

} // namespace kv::tools
