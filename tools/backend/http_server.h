#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <functional>
#include <memory>
#include <unordered_map>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace kv::tools {

struct HttpRequest {
    QByteArray method;             // "GET", "POST", ...
    QByteArray target;             // the request target exactly as received ("/a?b=c")
    QString path;                  // decoded path of the target
    QList<QPair<QString, QString>> query; // decoded query items of the target, in order
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in arrival order
    QByteArray body;
    bool bodyTooLarge = false;     // Content-Length above the server's limit; body left empty
    QHostAddress peer;

    QByteArray header(const QByteArray &lowerName) const;
    bool hasHeader(const QByteArray &lowerName) const;
    QString param(const QString &name) const; // first value, null when missing
    bool hasParam(const QString &name) const;
};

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

// A small HTTP/1.1 server: Content-Length bodies, keep-alive, one request at a time per
// connection. The handler answers with a response, or with nothing to hold the connection
// open without answering.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::optional<HttpResponse>(const HttpRequest &)>;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    void setMaxBodySize(qint64 bytes) { m_maxBody = bytes; }

private:
    struct Connection;
    void onNewConnection();
    void process(QTcpSocket *socket);
    // Answers one request; false when the connection takes no further requests.
    bool dispatch(QTcpSocket *socket, Connection *conn, const HttpRequest &request, bool keepAlive);
    void reject(QTcpSocket *socket, int status, const QByteArray &why);
    static void write(QTcpSocket *socket, const HttpResponse &response, bool keepAlive);

    Handler m_handler;
    std::unordered_map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    QTcpServer *m_server;
    qint64 m_maxBody = 1 << 20;
};

QByteArray reasonPhrase(int status);
QList<QPair<QString, QString>> parseFormQuery(const QByteArray &query);

} // namespace kv::tools
