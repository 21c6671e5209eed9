// The reference backend's request parser on its own (no sockets): what it accepts, what it
// refuses and with which status, including what a proxy in front of it could read differently.
#include "http_request.h"

#include <QTest>

using namespace kv::tools;

// The table rows check which of the three outcomes a head gets: parsed, incomplete or refused.
// readsTheRequest then looks at the fields of heads that do parse.
class TstHttpRequest : public QObject {
    Q_OBJECT

    static QByteArray head(const QByteArray &lines) { return lines + "\r\n\r\n"; }

private slots:
    // status 0: a head is parsed; -1: more is needed; otherwise the refusal's status.
    void parsesOrRefuses_data()
    {
        // contentLength is compared only in rows with status 0; elsewhere its 0 is filler.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("contentLength");
        // Has no line end of its own, so that rows can append header lines to it and head() can
        // close the whole with the blank line.
        const QByteArray get = "GET /api/meet.php?action=info HTTP/1.1";
        QTest::newRow("plain GET") << head(get) << 0 << qint64(0);
        // Passed without head(): the header line is finished, but the blank line that ends the
        // block hasn't come.
        QTest::newRow("not yet complete") << get + "\r\nHost: x\r\n" << -1 << qint64(0);
        QTest::newRow("nothing yet") << QByteArray() << -1 << qint64(0);
        QTest::newRow("with a body length") << head("POST / HTTP/1.1\r\nContent-Length: 12") << 0 << qint64(12);
        // Repeating a length is harmless while the values agree. The second name is in lower case,
        // so the two are recognised as one field only if case is ignored.
        QTest::newRow("same length twice") << head("POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5") << 0
                                           << qint64(5);
        QTest::newRow("same length as a list") << head("POST / HTTP/1.1\r\nContent-Length: 5, 5") << 0 << qint64(5);
        // With two different lengths, a proxy and this parser could each pick another one and
        // disagree on where the next request starts.
        QTest::newRow("differing lengths") << head("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6") << 400
                                           << qint64(0);
        QTest::newRow("differing lengths in a list") << head("POST / HTTP/1.1\r\nContent-Length: 5, 6") << 400
                                                     << qint64(0);
        // Only plain digits count as a length. A general conversion such as strtoll would accept
        // this sign, and the minus in the next row.
        QTest::newRow("length with a sign") << head("POST / HTTP/1.1\r\nContent-Length: +5") << 400 << qint64(0);
        QTest::newRow("negative length") << head("POST / HTTP/1.1\r\nContent-Length: -4") << 400 << qint64(0);
        QTest::newRow("length in hex") << head("POST / HTTP/1.1\r\nContent-Length: 0x10") << 400 << qint64(0);
        QTest::newRow("empty length") << head("POST / HTTP/1.1\r\nContent-Length:") << 400 << qint64(0);
        // Twenty nines exceed even an unsigned 64-bit integer, so the value must be refused
        // instead of wrapping or being cut to some smaller length.
        QTest::newRow("length beyond 64 bits") << head("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999")
                                               << 400 << qint64(0);
        QTest::newRow("chunked") << head("POST / HTTP/1.1\r\nTransfer-Encoding: chunked") << 501 << qint64(0);
        // Transfer-Encoding decides the status even beside a valid length and with an unknown
        // coding: 501, not 400.
        QTest::newRow("chunked and a length") << head("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: x")
                                              << 501 << qint64(0);
        // One reader might trim the space and see a length, another might see an unknown field;
        // refusing leaves no room for both readings.
        QTest::newRow("space before the colon") << head("POST / HTTP/1.1\r\nContent-Length : 5") << 400 << qint64(0);
        // A line that starts with a tab once meant a continuation of the value before it. Read
        // that way there is no length here; read as a line of its own there is one.
        QTest::newRow("folded header line") << head("POST / HTTP/1.1\r\nX: a\r\n\tContent-Length: 5") << 400
                                            << qint64(0);
        // Some readers end a line at a lone CR and would find a Content-Length here.
        QTest::newRow("bare CR in a value") << head("GET / HTTP/1.1\r\nX: a\rContent-Length: 5") << 400 << qint64(0);
        // The explicit size keeps what follows the NUL; built from the pointer alone, the array
        // would end at "a".
        QTest::newRow("NUL in a value") << head(QByteArray("GET / HTTP/1.1\r\nX: a\0b", 23)) << 400 << qint64(0);
        QTest::newRow("header without a colon") << head("GET / HTTP/1.1\r\nNoColon") << 400 << qint64(0);
        QTest::newRow("header without a name") << head("GET / HTTP/1.1\r\n: v") << 400 << qint64(0);
        QTest::newRow("no version") << head("GET /") << 400 << qint64(0);
        QTest::newRow("HTTP/2 request line") << head("GET / HTTP/2.0") << 400 << qint64(0);
        QTest::newRow("two spaces") << head("GET  / HTTP/1.1") << 400 << qint64(0);
        QTest::newRow("escape sequence in the method") << head("\x1b[2J\x1b]0;x\x07GET / HTTP/1.1") << 400
                                                       << qint64(0);
        QTest::newRow("control character in the target") << head("GET /a\x1b[31m HTTP/1.1") << 400 << qint64(0);
        QTest::newRow("method too long") << head(QByteArray(40, 'G') + " / HTTP/1.1") << 400 << qint64(0);
        // The request line brings no fields of its own, so the head has exactly 101.
        QTest::newRow("too many header fields") << head(get + QByteArray("\r\nX: y").repeated(101)) << 431
                                                << qint64(0);
        // The header block itself is bounded, also when all of it arrived at once.
        QTest::newRow("header block too large, complete")
            << head(get + "\r\nX: " + QByteArray(kDefaultMaxHeaderBlock, 'a')) << 431 << qint64(0);
        // Must be refused now, not answered with "more is needed", or a sender that leaves out the
        // blank line could make the buffer grow without end.
        QTest::newRow("header block too large, unfinished")
            << get + "\r\nX: " + QByteArray(kDefaultMaxHeaderBlock, 'a') << 431 << qint64(0);
        // The 9 is 5 bytes for the line break and "X: " plus the 4 that head() adds, so the input
        // is exactly kDefaultMaxHeaderBlock long: the limit itself still passes.
        QTest::newRow("header block just under the limit")
            << head(get + "\r\nX: " + QByteArray(kDefaultMaxHeaderBlock - get.size() - 9, 'a')) << 0 << qint64(0);
    }
    void parsesOrRefuses()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(qint64, contentLength);
        const HttpHeadResult result = parseRequestHead(input);
        if (status == -1) {
            QVERIFY(std::holds_alternative<HttpNeedMore>(result));
        } else if (status == 0) {
            const auto *parsed = std::get_if<HttpRequestHead>(&result);
            // On failure the message carries the parser's own reason, or says that it wanted more
            // input.
            QVERIFY2(parsed, std::holds_alternative<HttpParseError>(result)
                                 ? std::get<HttpParseError>(result).why.constData()
                                 : "needs more");
            QCOMPARE(parsed->contentLength, contentLength);
            // These rows carry no body, so the head must span the entire input.
            QCOMPARE(parsed->headLength, input.size());
            QVERIFY(parsed->headLength <= kDefaultMaxHeaderBlock);
        } else {
            const auto *error = std::get_if<HttpParseError>(&result);
            QVERIFY(error);
            QCOMPARE(error->status, status);
        }
    }

    void readsTheRequest()
    {
        // Three body bytes and the start of a next request follow the head; headLength must stop
        // before both. In the query, "+" becomes a space, %2F a slash and %C3%A9 the two UTF-8
        // bytes of "é".
        const QByteArray input = "POST /api/meet.php?action=file_put&code=ab+cd%2F%C3%A9 HTTP/1.1\r\n"
                                 "Content-Length: 3\r\nExpect: 100-Continue\r\nX-JID:  anna@x \r\n\r\nabcGET";
        const auto parsed = std::get<HttpRequestHead>(parseRequestHead(input));
        QCOMPARE(parsed.request.method, QByteArray("POST"));
        QCOMPARE(parsed.request.path, QStringLiteral("/api/meet.php"));
        QCOMPARE(parsed.request.param("code"), QStringLiteral("ab cd/é"));
        // Found under a name in another case, and without the spaces around the value.
        QCOMPARE(parsed.request.header("x-jid"), QByteArray("anna@x"));
        QCOMPARE(parsed.headLength, input.indexOf("abc"));
        QVERIFY(parsed.keepAlive);
        QVERIFY(parsed.expectsContinue);
        // Persistence follows the version unless a header says otherwise: 1.1 stays open by
        // default, "close" ends it even as the second item of a list, and a plain 1.0 request
        // doesn't stay open.
        const auto closing = std::get<HttpRequestHead>(parseRequestHead("GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n"));
        QVERIFY(!closing.keepAlive);
        QVERIFY(!std::get<HttpRequestHead>(parseRequestHead("GET / HTTP/1.0\r\n\r\n")).keepAlive);
    }
};

QTEST_GUILESS_MAIN(TstHttpRequest)
#include "tst_http_request.moc"
