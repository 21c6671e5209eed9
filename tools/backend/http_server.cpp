#include "http_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

namespace kv::tools {

namespace {
constexpr qsizetype kMaxHeaderBlock = 64 * 1024;
}

QByteArray HttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

QString HttpRequest::param(const QString &name) const
{
    for (const auto &item : query)
        if (item.first == name)
            return item.second;
    return {};
}

bool HttpRequest::hasParam(const QString &name) const
{
    for (const auto &item : query)
        if (item.first == name)
            return true;
    return false;
}

// Form-style query decoding as web servers do it: "&"-separated pairs, "+" is a space,
// %XX escapes are UTF-8.
QList<QPair<QString, QString>> parseFormQuery(const QByteArray &query)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

bool HttpRequest::hasHeader(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return true;
    return false;
}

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
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
    }
}

// Per-connection parsing state: bytes not yet consumed, and whether a request is being held
// open without an answer (then nothing more is read from this connection).
struct HttpServer::Connection {
    QByteArray buffer;
    bool held = false;
    bool continueSent = false; // "100 Continue" already sent for the request being read
    std::optional<HttpRequest> tooLarge; // answered once its body has been read and dropped
    bool tooLargeKeepAlive = false;
    qint64 discardLeft = 0;
};

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const QHostAddress &address, quint16 port) { return m_server->listen(address, port); }

quint16 HttpServer::port() const { return m_server->serverPort(); }

QString HttpServer::errorString() const { return m_server->errorString(); }

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.emplace(socket, std::make_unique<Connection>());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

void HttpServer::process(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection *conn = found->second.get();
    conn->buffer += socket->readAll();
    while (!conn->held && socket->state() == QAbstractSocket::ConnectedState) {
        if (conn->tooLarge) {
            // Read an oversized body to its end without keeping it, then refuse it; closing
            // mid-upload would leave the client with a reset instead of our answer.
            const qint64 n = std::min<qint64>(conn->buffer.size(), conn->discardLeft);
            conn->buffer.remove(0, n);
            conn->discardLeft -= n;
            if (conn->discardLeft > 0)
                return;
            HttpRequest request = std::move(*conn->tooLarge);
            conn->tooLarge.reset();
            if (!dispatch(socket, conn, request, conn->tooLargeKeepAlive))
                return;
            continue;
        }

        const qsizetype headerEnd = conn->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (conn->buffer.size() > kMaxHeaderBlock)
                reject(socket, 431, "header block too large");
            return;
        }
        const QList<QByteArray> lines = conn->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            reject(socket, 400, "malformed request line");
            return;
        }
        HttpRequest request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.peer = socket->peerAddress();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                reject(socket, 400, "malformed header");
                return;
            }
            request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        if (request.hasHeader("transfer-encoding")) {
            reject(socket, 501, "chunked request bodies are not supported");
            return;
        }
        qint64 length = 0;
        if (request.hasHeader("content-length")) {
            bool ok = false;
            length = request.header("content-length").toLongLong(&ok);
            if (!ok || length < 0) {
                reject(socket, 400, "bad Content-Length");
                return;
            }
        }
        const qsizetype q = request.target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(request.target.left(q < 0 ? request.target.size() : q));
        if (q >= 0)
            request.query = parseFormQuery(request.target.mid(q + 1));
        const bool keepAlive = requestLine[2] == "HTTP/1.1" && request.header("connection").toLower() != "close";
        const bool expectsContinue = request.header("expect").toLower() == "100-continue";
        const qsizetype bodyStart = headerEnd + 4;

        if (length > m_maxBody) {
            request.bodyTooLarge = true;
            conn->buffer.remove(0, bodyStart);
            if (expectsContinue) {
                // The client waits for our word before sending the body: refuse right away.
                dispatch(socket, conn, request, false);
                return;
            }
            conn->tooLarge = std::move(request);
            conn->tooLargeKeepAlive = keepAlive;
            conn->discardLeft = length;
            continue;
        }
        if (conn->buffer.size() - bodyStart < length) {
            // Clients that announce "Expect: 100-continue" wait for this before the body.
            if (!conn->continueSent && expectsContinue) {
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                conn->continueSent = true;
            }
            return; // wait for the rest of the body
        }
        conn->continueSent = false;
        request.body = conn->buffer.mid(bodyStart, length);
        conn->buffer.remove(0, bodyStart + length);
        if (!dispatch(socket, conn, request, keepAlive))
            return;
    }
}

bool HttpServer::dispatch(QTcpSocket *socket, Connection *conn, const HttpRequest &request, bool keepAlive)
{
    std::optional<HttpResponse> response = m_handler(request);
    if (!response) {
        conn->held = true;
        return false;
    }
    keepAlive = keepAlive && !response->closeAfter;
    write(socket, *response, keepAlive);
    return keepAlive;
}

void HttpServer::reject(QTcpSocket *socket, int status, const QByteArray &why)
{
    HttpResponse r = HttpResponse::json(status, "{\"ok\":false,\"error\":\"bad_request\",\"message\":\"" + why + "\"}");
    write(socket, r, false);
}

void HttpServer::write(QTcpSocket *socket, const HttpResponse &response, bool keepAlive)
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
    if (!keepAlive)
        socket->disconnectFromHost();
}

} // namespace kv::tools
