#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <variant>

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

// The request line and headers of one request, parsed; the body is not part of it.
struct HttpRequestHead {
    HttpRequest request;        // everything but body, bodyTooLarge and peer
    qsizetype headLength = 0;   // bytes up to and including the blank line that ends the head
    qint64 contentLength = 0;   // 0 without a Content-Length header
    bool keepAlive = false;     // HTTP/1.1 without "Connection: close"
    bool expectsContinue = false; // "Expect: 100-continue"
};

// Why a head is refused: the status to answer with (400, 431, 501) and a short reason.
struct HttpParseError {
    int status = 400;
    QByteArray why;
};

struct HttpNeedMore {}; // the head has not fully arrived yet (and is not too large so far)

using HttpHeadResult = std::variant<HttpNeedMore, HttpRequestHead, HttpParseError>;

constexpr qsizetype kDefaultMaxHeaderBlock = 64 * 1024; // request line and headers, CRLFs included
constexpr int kMaxHeaderCount = 100;

// Parses the head of the request at the start of `buffer`, without I/O, so it can be tested
// and fuzzed on its own. `maxHeaderBlock` bounds the head itself (whether or not its end has
// arrived). Refuses what a proxy in front of us could read differently: Transfer-Encoding,
// differing or malformed Content-Length values, whitespace before a header's colon, folded
// header lines, control characters in the request line.
HttpHeadResult parseRequestHead(QByteArrayView buffer, qsizetype maxHeaderBlock = kDefaultMaxHeaderBlock);

// Form-style query decoding as web servers do it: "&"-separated pairs, "+" is a space,
// %XX escapes are UTF-8.
QList<QPair<QString, QString>> parseFormQuery(const QByteArray &query);

// Whether `text` is an HTTP token (RFC 9110 tchar), as methods and header names must be.
bool isHttpToken(QByteArrayView text);

} // namespace kv::tools
