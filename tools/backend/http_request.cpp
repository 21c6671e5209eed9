/*
 * Turns the bytes at the start of a connection's buffer into a request head, a request for more
 * bytes, or a refusal with its status. The head's end is located first, then the request line and
 * each header line are checked and copied, and only after that are path, query and the connection
 * flags derived from the copies. No state survives between calls, so after HttpNeedMore the caller
 * passes the longer buffer again from its start. Header names are stored in lower case, which the
 * exact-match lookups on HttpRequest rely on.
 */
#include "http_request.h"

#include <QUrl>

namespace kv::tools {

// The match is byte for byte, so a name passed with capitals finds nothing. Of repeated fields the
// first wins; hasHeader tells a missing field from an empty one.
QByteArray HttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return true;
    return false;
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

QList<QPair<QString, QString>> parseFormQuery(const QByteArray &query)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and a bare "a" gets an empty
        // value.
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Must come before percent-decoding, or an escaped plus would turn into a space too:
        // "a%2Bb+c" becomes "a+b c".
        name.replace('+', ' ');
        value.replace('+', ' ');
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

bool isHttpToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || (c != 0 && QByteArrayView("!#$%&'*+-.^_`|~").contains(c));
        if (!ok)
            return false;
    }
    return true;
}

namespace {

constexpr qsizetype kMaxMethodLength = 32;
constexpr int kMaxContentLengthDigits = 18; // fits in qint64 with room to spare

// Without the cast, bytes from 0x80 up would be negative where char is signed and count as
// controls. Tab passes because header values may contain it.
bool isControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// One line of the head without its line end (CRLF, or a bare LF as lenient servers accept).
QByteArrayView withoutCr(QByteArrayView line) { return line.endsWith('\r') ? line.first(line.size() - 1) : line; }

bool hasToken(QByteArrayView list, QByteArrayView token)
{
    qsizetype start = 0;
    // With "<=" an empty list or a trailing comma still yields one last empty item; the loop ends
    // once start is size + 1.
    while (start <= list.size()) {
        qsizetype comma = list.indexOf(',', start);
        if (comma < 0)
            comma = list.size();
        if (trimmedOws(list.sliced(start, comma - start)).compare(token, Qt::CaseInsensitive) == 0)
            return true;
        start = comma + 1;
    }
    return false;
}

} // namespace

HttpHeadResult parseRequestHead(QByteArrayView buffer, qsizetype maxHeaderBlock)
{
    // Searching only the window applies the limit equally to a head that arrived whole: its blank
    // line must fit too.
    const QByteArrayView window = buffer.first(std::min(buffer.size(), maxHeaderBlock));
    const qsizetype headerEnd = window.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() >= maxHeaderBlock)
            return HttpParseError{431, "header block too large"};
        return HttpNeedMore{};
    }

    HttpRequestHead head;
    head.headLength = headerEnd + 4;
    // Keeping the last header's CRLF means each search for a line end below succeeds, so lineEnd
    // is never -1.
    const QByteArrayView block = buffer.first(headerEnd + 2); // every line with its line end

    qsizetype lineStart = 0;
    qsizetype lineEnd = block.indexOf('\n');
    const QByteArrayView requestLine = withoutCr(block.sliced(0, lineEnd));
    // METHOD SP target SP HTTP/1.x, nothing more.
    const qsizetype sp1 = requestLine.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : requestLine.indexOf(' ', sp1 + 1);
    if (sp1 <= 0 || sp2 < 0 || requestLine.indexOf(' ', sp2 + 1) >= 0)
        return HttpParseError{400, "malformed request line"};
    const QByteArrayView method = requestLine.first(sp1);
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the target is the 2 bytes from index 4.
    const QByteArrayView target = requestLine.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = requestLine.sliced(sp2 + 1);
    if (!isHttpToken(method) || method.size() > kMaxMethodLength)
        return HttpParseError{400, "malformed request line"};
    if (target.isEmpty())
        return HttpParseError{400, "malformed request line"};
    for (const char c : target)
        if (isControl(c) || c == '\t')
            return HttpParseError{400, "malformed request line"};
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return HttpParseError{400, "malformed request line"};

    HttpRequest &request = head.request;
    // Copies, since the views point into the caller's buffer, which HttpServer::process cuts down
    // after parsing.
    request.method = method.toByteArray();
    request.target = target.toByteArray();

    bool haveLength = false;
    int headerCount = 0;
    for (lineStart = lineEnd + 1; lineStart < block.size(); lineStart = lineEnd + 1) {
        lineEnd = block.indexOf('\n', lineStart);
        const QByteArrayView line = withoutCr(block.sliced(lineStart, lineEnd - lineStart));
        // An empty line can still turn up here, because two bare LFs do not end the head.
        if (line.isEmpty() || line.front() == ' ' || line.front() == '\t') // folded or empty
            return HttpParseError{400, "malformed header"};
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isHttpToken(line.first(colon)))
            return HttpParseError{400, "malformed header"};
        const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
        // withoutCr strips a single CR at the line's end, so any other CR in the value is caught
        // here.
        for (const char c : value)
            if (isControl(c))
                return HttpParseError{400, "malformed header"};
        if (++headerCount > kMaxHeaderCount)
            return HttpParseError{431, "too many header fields"};
        const QByteArray name = line.first(colon).toByteArray().toLower();

        if (name == "content-length") {
            // A list ("5, 5") or repeated fields must all say the same number.
            qsizetype start = 0;
            while (start <= value.size()) {
                qsizetype comma = value.indexOf(',', start);
                if (comma < 0)
                    comma = value.size();
                const QByteArrayView digits = trimmedOws(value.sliced(start, comma - start));
                if (digits.isEmpty() || digits.size() > kMaxContentLengthDigits)
                    return HttpParseError{400, "bad Content-Length"};
                qint64 n = 0;
                for (const char c : digits) {
                    if (c < '0' || c > '9')
                        return HttpParseError{400, "bad Content-Length"};
                    // Cannot overflow: 18 nines stay below the qint64 maximum of about 9.2e18.
                    n = n * 10 + (c - '0');
                }
                // haveLength outlives this field, so a later Content-Length is compared as well;
                // "5, 6" is refused at its second item.
                if (haveLength && n != head.contentLength)
                    return HttpParseError{400, "conflicting Content-Length"};
                head.contentLength = n;
                haveLength = true;
                start = comma + 1;
            }
        }
        request.headers.append({name, value.toByteArray()});
    }

    if (request.hasHeader("transfer-encoding"))
        return HttpParseError{501, "chunked request bodies are not supported"};

    const qsizetype q = request.target.indexOf('?');
    // Cut at "?" before decoding, so an escaped one stays in the path: "/a%3Fb?c=1" gives "/a?b".
    request.path = QUrl::fromPercentEncoding(request.target.left(q < 0 ? request.target.size() : q));
    if (q >= 0)
        request.query = parseFormQuery(request.target.mid(q + 1));
    bool close = false;
    // Visits every Connection field, as header() would return just the first.
    for (const auto &h : request.headers)
        if (h.first == "connection" && hasToken(h.second, "close"))
            close = true;
    head.keepAlive = version == "HTTP/1.1" && !close;
    head.expectsContinue = request.header("expect").toLower() == "100-continue";
    return head;
}

} // namespace kv::tools
