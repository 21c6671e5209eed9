// The reference Meeting backend itself: what it refuses, how it logs, and that bad input
// never takes it down.
#include "backend_process.h"
#include "jwt_check.h"
#include "services/http_exchange.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kv;
using kv::test::BackendProcess;
using namespace std::chrono_literals;

using Headers = QList<QPair<QByteArray, QByteArray>>;
// QTest::addColumn and QFETCH carry table values by meta-type, so the Headers column of the
// bad-input table needs this. The alias matters too: the comma inside the spelled-out pair type
// would split the macro's argument.
Q_DECLARE_METATYPE(Headers)

namespace {

// What a hostile client saw: the bytes that came back, and whether and when the server
// closed the connection (counted from the connect).
struct HostileOutcome {
    // If the connection is never made, the outcome keeps these defaults: no bytes, not closed, 0
    // ms. A row that expects an empty answer therefore still fails, on `closed`.
    QByteArray answer;
    bool closed = false;
    qint64 ms = 0;
};

// Connects from `from` (any 127.x address), sends `pieces` with `gapMs` between them, then
// waits up to `waitMs` for the server to close.
HostileOutcome hostileExchange(quint16 port, const QByteArrayList &pieces, int gapMs, int waitMs,
                               const QHostAddress &from = QHostAddress(QHostAddress::LocalHost))
{
    HostileOutcome h;
    QTcpSocket socket;
    // Binding has to happen before connecting, because it decides which peer address the server
    // sees. Port 0 lets the system pick a free one. For the default address the bind is skipped,
    // since the system chooses the same source anyway.
    if (from != QHostAddress(QHostAddress::LocalHost))
        socket.bind(from, 0);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(3000))
        return h;
    QElapsedTimer clock;
    // Started only once the connection stands, so `ms` measures the server's patience and not the
    // time to connect. It does include the gaps between the pieces.
    clock.start();
    // Reads for `ms`; true once the server has closed.
    auto pump = [&](int ms) {
        // With `ms` at 0 the deadline has already expired, so the loop is skipped and pump only
        // drains what has arrived and looks at the state.
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
            // The result is ignored on purpose: a time-out and a close both end up at the loop
            // condition. The lower bound of 1 keeps the wait from becoming zero when the deadline
            // runs out between the test and this call.
            socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            h.answer += socket.readAll();
        }
        // Bytes that came in together with the close are still in the socket's buffer after it
        // leaves the connected state, so a last read is needed to catch the end of the answer.
        h.answer += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    };
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.waitForBytesWritten(1000);
        // The assignment is intended. Once the server has closed, further writes are pointless,
        // and stopping here makes `ms` the time of the close and not of the last piece.
        if ((h.closed = pump(gapMs)))
            break;
    }
    // With no pieces the loop above does nothing, and this wait is the whole exchange: a client
    // that connects and stays silent.
    if (!h.closed)
        h.closed = pump(waitMs);
    h.ms = clock.elapsed();
    return h;
}

// Resident memory of a process, from the VmRSS line of Linux's /proc. For "VmRSS:   12345 kB",
// mid(6) drops the label, trimmed() the padding, and the first word gives 12345. Returns -1 when
// the file can't be opened or has no such line.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

// The tests share two backend processes that run from initTestCase on, so meetings, log and
// manifest carry over from one test to the next. Tests that depend on quotas or a window therefore
// create a meeting of their own. Qt Test runs the slots in the order they are declared.
class TstReferenceBackend : public QObject {
    Q_OBJECT
    QNetworkAccessManager m_network;
    BackendProcess m_backend;
    // The same backend with short time-outs and small caps, for hostile clients.
    BackendProcess m_strict;
    // These three are passed to m_strict on its command line and used again to compute what the
    // tests send, so both sides change together.
    static constexpr int kStrictFiles = 3;
    static constexpr int kStrictBytes = 300'000;
    static constexpr int kStrictPerPeer = 8;

    // Blocks until the reply is there or 10 s have passed, while the event loop keeps running
    // underneath. A default argument can't name a member of the object, so a null `backend` stands
    // for m_backend.
    HttpOutcome send(const QByteArray &verb, const QString &pathAndQuery, const Headers &headers = {},
                     const QByteArray &body = {}, const BackendProcess *backend = nullptr)
    {
        QNetworkRequest request(QUrl((backend ? backend : &m_backend)->baseUrl() + pathAndQuery));
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        return QCoro::waitFor(httpExchange(&m_network, request, verb, body, 10s));
    }
    // Drops the HTTP status. A body that is not a JSON object gives an empty object, so a caller
    // that looks up a key gets an empty string and fails its comparison.
    QJsonObject sendJson(const QByteArray &verb, const QString &pathAndQuery, const Headers &headers = {},
                         const QByteArray &body = {}, const BackendProcess *backend = nullptr)
    {
        return QJsonDocument::fromJson(send(verb, pathAndQuery, headers, body, backend).body).object();
    }
    // Returns the new meeting's code, or an empty string if creation failed. `extraQuery` is
    // appended as it is, so it must begin with "&" and be percent-encoded already. The password
    // comes from m_backend even when another backend is addressed, so both must run with the same
    // one.
    QString newMeeting(const QString &extraQuery = {}, const BackendProcess *backend = nullptr)
    {
        return sendJson("POST", "/api/meet.php?action=create&title=T" + extraQuery,
                        {{"X-Host-Secret", m_backend.options().hostPassword.toUtf8()}}, {}, backend)
            .value("code")
            .toString();
    }
    // Sends raw bytes on a fresh connection and returns what came back before it closed.
    QByteArray rawExchange(const QByteArray &bytes)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_backend.port());
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(bytes);
        QByteArray answer;
        // Ends when the server closes or after 5 s without new data. A request that leaves the
        // connection open can cost that whole pause, which is why some callers send "Connection:
        // close".
        while (socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer;
    }

private slots:
    // Runs once before the other slots. If a backend does not start, its log becomes the failure
    // message and the tests are not run.
    void initTestCase()
    {
        QVERIFY2(m_backend.start(), m_backend.log().constData());
        BackendProcess::Options strict;
        // The time limits here have to stay well below the closedWithinMs values in the table of
        // hostile clients, and the sweep interval below the 3 s that the file deletion test waits.
        strict.extraArguments = {"--header-timeout", "0.5", "--request-timeout", "1", "--idle-timeout", "1",
                                 "--max-connections-per-peer", QString::number(kStrictPerPeer),
                                 "--meeting-max-files", QString::number(kStrictFiles),
                                 "--meeting-max-bytes", QString::number(kStrictBytes), "--sweep-interval", "0.2"};
        QVERIFY2(m_strict.start(strict), m_strict.log().constData());
    }

    // Each row is one hostile client on its own connection. Before the hardening, the slow
    // and silent ones held their connection for ever, oversized bodies on info were read into
    // memory, and smuggling-prone heads were taken as the first of their values.
    void hostileClientsAreCutOffOrRefused_data()
    {
        // Each row gives what is sent, the pause after each piece, how the answer must begin, and
        // how soon after connecting the server must have closed.
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QByteArray>("answer"); // what the answer starts with; empty: none
        QTest::addColumn<int>("closedWithinMs");

        // One byte per piece makes 88 pieces. At 100 ms each the head would take almost 9 s, so
        // only a limit on the whole head, not one that restarts with every byte, closes it within
        // 2.5 s.
        QByteArrayList slow;
        for (const char c : QByteArray("GET /api/meet.php?action=info HTTP/1.1\r\nX-Slow: ") + QByteArray(40, 'a'))
            slow.append(QByteArray(1, c));
        QTest::newRow("slow partial headers") << slow << 100 << QByteArray("HTTP/1.1 408") << 2500;
        QTest::newRow("connects and says nothing") << QByteArrayList{} << 0 << QByteArray() << 2500;
        // Only 10 of the 100 announced bytes are sent, so the request never becomes complete and
        // has to be ended by the request time-out.
        QTest::newRow("body announced, never sent")
            << QByteArrayList{"POST /api/meet.php?action=file_put&code=NOPE-NOPE HTTP/1.1\r\nContent-Length: 100\r\n"
                              "\r\n0123456789"}
            << 0 << QByteArray("HTTP/1.1 408") << 3000;
        // The request is valid and is answered at once. It does not ask for the connection to be
        // closed, so the close has to come from the idle time-out.
        QTest::newRow("kept alive, then silent") << QByteArrayList{"GET /x HTTP/1.1\r\n\r\n"} << 0
                                                 << QByteArray("HTTP/1.1 404") << 3000;
        // Only the head is sent, with 26214400 = 25 * 1024 * 1024 bytes announced. The answer must
        // begin with 413, so an interim "100 Continue" that invites the body would fail the row.
        QTest::newRow("25 MiB announced on info")
            << QByteArrayList{"GET /api/meet.php?action=info HTTP/1.1\r\nContent-Length: 26214400\r\n"
                              "Expect: 100-continue\r\n\r\n"}
            << 0 << QByteArray("HTTP/1.1 413") << 2500;
        // Here the 70000 bytes really are sent along with the head, so the refusal must reach a
        // client that has already written its body.
        QTest::newRow("more than a small body on info")
            << QByteArrayList{"GET /api/meet.php?action=info HTTP/1.1\r\nContent-Length: 70000\r\n"
                              "Connection: close\r\n\r\n" + QByteArray(70000, 'x')}
            << 0 << QByteArray("HTTP/1.1 413") << 2500;
        // The same length that gets 413 on info gets 404 here: file_put accepts larger bodies, and
        // the meeting is looked up before the body is asked for.
        QTest::newRow("file worth announced for an unknown meeting")
            << QByteArrayList{"POST /api/meet.php?action=file_put&code=NOPE-NOPE HTTP/1.1\r\n"
                              "Content-Length: 26214400\r\nExpect: 100-continue\r\n\r\n"}
            << 0 << QByteArray("HTTP/1.1 404") << 2500;
        QTest::newRow("two differing Content-Length")
            << QByteArrayList{"POST /api/meet.php?action=info&code=NOPE-NOPE HTTP/1.1\r\nContent-Length: 5\r\n"
                              "Content-Length: 6\r\n\r\nhello!"}
            << 0 << QByteArray("HTTP/1.1 400") << 2500;
        // Many number parsers would read "+5" as 5, which happens to match the body. The row
        // demands that only plain digits count.
        QTest::newRow("Content-Length with a sign")
            << QByteArrayList{"POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello"} << 0
            << QByteArray("HTTP/1.1 400") << 2500;
        QTest::newRow("space before a colon")
            << QByteArrayList{"POST /x HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello"} << 0
            << QByteArray("HTTP/1.1 400") << 2500;
        // The leading space turns the second line into a continuation of X in the old folding
        // syntax. A parser that trims lines would see a Content-Length instead, so the two
        // readings disagree on where the body starts.
        QTest::newRow("folded Content-Length")
            << QByteArrayList{"POST /x HTTP/1.1\r\nX: a\r\n Content-Length: 5\r\n\r\nhello"} << 0
            << QByteArray("HTTP/1.1 400") << 2500;
        // The head is complete, blank line included, and arrives in one go. The size limit must
        // therefore also hold for a finished head, not just while more of it is awaited.
        QTest::newRow("header block too large, all at once")
            << QByteArrayList{"GET /x HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n"} << 0
            << QByteArray("HTTP/1.1 431") << 2500;
        // The \x07 ends before the G because G is not a hex digit. A method starting with a letter
        // from A to F would be swallowed into the escape.
        QTest::newRow("terminal escapes in the method")
            << QByteArrayList{"\x1b[2J\x1b]0;pwned\x07GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"} << 0
            << QByteArray("HTTP/1.1 400") << 2500;
    }
    void hostileClientsAreCutOffOrRefused()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, gapMs);
        QFETCH(QByteArray, answer);
        QFETCH(int, closedWithinMs);
        // Waits 1.5 s longer than the row allows, so a server that closes too late is reported
        // with its time and not as one that never closed.
        const HostileOutcome h = hostileExchange(m_strict.port(), pieces, gapMs, closedWithinMs + 1500);
        // An empty expectation is checked on its own, because startsWith() with an empty array is
        // true for whatever came back.
        QVERIFY2(answer.isEmpty() ? h.answer.isEmpty() : h.answer.startsWith(answer), h.answer.left(200).constData());
        QVERIFY2(h.closed, "the server kept the connection open");
        QVERIFY2(h.ms <= closedWithinMs, qPrintable(QString::number(h.ms)));
        // Still serving everyone else.
        QCOMPARE(send("GET", "/api/meet.php?action=info&code=" + newMeeting({}, &m_strict), {}, {}, &m_strict).status,
                 200);
    }

    void logsNoTerminalEscapes()
    {
        // The outcome of both exchanges is ignored; only what they leave in the log counts. One
        // puts the escapes around a normal method and path, the other begins with them.
        hostileExchange(m_strict.port(), {"GET\x1b[31m /x\x1b[0m HTTP/1.1\r\nConnection: close\r\n\r\n"}, 0, 1000);
        hostileExchange(m_strict.port(), {"\x1b]0;pwned\x07 /x HTTP/1.1\r\nConnection: close\r\n\r\n"}, 0, 1000);
        // Searches the whole log and not single lines, so the control characters sent by the
        // earlier table of hostile clients are covered as well.
        QVERIFY(!m_strict.log().contains('\x1b'));
        QVERIFY(!m_strict.log().contains('\x07'));
    }

    void capsConnectionsPerPeer()
    {
        // One peer (127.0.0.2) fills its share with connections that send nothing.
        const QHostAddress peer(QStringLiteral("127.0.0.2"));
        // Sockets can be neither copied nor moved, so the vector holds pointers. It also keeps the
        // connections open until the test has finished with them.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < kStrictPerPeer; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->bind(peer, 0);
            held.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), m_strict.port());
            QVERIFY(held.back()->waitForConnected(2000));
        }
        const HostileOutcome refused = hostileExchange(m_strict.port(), {"GET /x HTTP/1.1\r\n\r\n"}, 0, 400, peer);
        QVERIFY2(refused.answer.startsWith("HTTP/1.1 503"), refused.answer.constData());
        QVERIFY(refused.closed);
        // Another peer is served meanwhile.
        const HostileOutcome other =
            hostileExchange(m_strict.port(), {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"}, 0, 400);
        // /x does not exist, so 404 means that the request was really handled and not turned away
        // at the cap.
        QVERIFY2(other.answer.startsWith("HTTP/1.1 404"), other.answer.constData());
        // The held ones are cut off by the deadline, which frees the peer's share.
        for (auto &socket : held)
            QTRY_VERIFY_WITH_TIMEOUT(socket->state() == QAbstractSocket::UnconnectedState, 3000);
        // The same peer again, now that its eight connections are gone. A count that was not
        // lowered on close would still give 503 here.
        const HostileOutcome again =
            hostileExchange(m_strict.port(), {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"}, 0, 400, peer);
        QVERIFY2(again.answer.startsWith("HTTP/1.1 404"), again.answer.constData());
    }

    void pipelinedDownloadsWaitForTheClient()
    {
        const QString code = newMeeting({}, &m_strict);
        // 299000 bytes, just under the meeting's cap of 300000, so that one stored file makes each
        // download as large as possible.
        const QByteArray blob(kStrictBytes - 1000, 'b');
        const QString id = sendJson("POST", "/api/meet.php?action=file_put&code=" + code, {}, blob, &m_strict)
                               .value("id")
                               .toString();
        QVERIFY(!id.isEmpty());
        // Measured after the upload, so that the memory used for receiving the blob is not counted
        // as growth caused by the downloads.
        const qint64 before = residentKiB(m_strict.processId());
        QVERIFY(before > 0);

        // 200 downloads asked for at once, none read yet: without back-pressure the backend
        // would queue all of them (some 60 MB).
        constexpr int kRequests = 200;
        const QByteArray get = "GET /api/meet.php?action=file_get&code=" + code.toUtf8() + "&id=" + id.toUtf8()
                               + " HTTP/1.1\r\n\r\n";
        QTcpSocket socket;
        // Once 64 KiB are buffered Qt stops reading from the socket. The system's buffers then
        // fill up and the server's writes stall, as with a client that doesn't read.
        socket.setReadBufferSize(64 * 1024); // this client takes nothing until it is ready
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_strict.port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(get.repeated(kRequests));
        QVERIFY(socket.waitForBytesWritten(2000));
        // Gives the backend time to take in the requests and queue what it is going to queue.
        // Measured at once, the growth would be small with or without back-pressure.
        QTest::qWait(400);
        // The limit is 16384 KiB. Queuing all 200 answers of 299000 bytes would take about 58400
        // KiB, so the two cases lie far enough apart for ordinary fluctuation not to matter.
        const qint64 queued = residentKiB(m_strict.processId()) - before;
        QVERIFY2(queued < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(queued)));

        // All of them are answered once the client reads.
        socket.setReadBufferSize(0);
        const QByteArray status = "HTTP/1.1 200 OK";
        int answered = 0;
        QByteArray carry;
        const QDeadlineTimer deadline(20000);
        while (answered < kRequests && !deadline.hasExpired()) {
            // Waits only when nothing is buffered: waitForReadyRead() waits for new data and would
            // pause although there are bytes to read.
            if (!socket.bytesAvailable())
                socket.waitForReadyRead(500);
            const QByteArray chunk = carry + socket.readAll();
            answered += int(chunk.count(status));
            // Keeps the last 14 bytes, one fewer than the 15 of the status text. A status split as
            // "HTTP/1.1 2" and "00 OK" is completed in the next chunk and counted, while a whole
            // one never fits in the carry and so isn't counted twice. The blob is all b's and
            // can't add matches.
            carry = chunk.right(status.size() - 1);
        }
        QCOMPARE(answered, kRequests);
    }

    void storesNoMoreThanTheMeetingsQuota()
    {
        const QString code = newMeeting({}, &m_strict);
        const QString put = "/api/meet.php?action=file_put&code=" + code;
        // Three files of 4 bytes reach the file cap while the byte cap of 300000 is hardly
        // touched, so the 507 that follows comes from the number of files.
        for (int i = 0; i < kStrictFiles; ++i)
            QCOMPARE(send("POST", put, {}, "blob", &m_strict).status, 200);
        const HttpOutcome full = send("POST", put, {}, "blob", &m_strict);
        QCOMPARE(full.status, 507);
        QCOMPARE(QJsonDocument::fromJson(full.body).object().value("error").toString(), QStringLiteral("quota"));

        // Bytes: a second file that does not fit any more is refused, and so is one announced
        // beyond what is left before its body is sent.
        const QString other = newMeeting({}, &m_strict);
        const QString putOther = "/api/meet.php?action=file_put&code=" + other;
        // Two thirds of the cap is 200000 bytes. The first file fits; a second would bring the
        // total to 400000 and must be refused.
        QCOMPARE(send("POST", putOther, {}, QByteArray(kStrictBytes * 2 / 3, 'a'), &m_strict).status, 200);
        QCOMPARE(send("POST", putOther, {}, QByteArray(kStrictBytes * 2 / 3, 'a'), &m_strict).status, 507);
        // 300000 bytes would fit in an empty meeting, but only 100000 are left in this one. The
        // check must therefore count what is already stored, and answer 507 without first sending
        // "100 Continue".
        const HostileOutcome announced = hostileExchange(
            m_strict.port(),
            {"POST " + putOther.toUtf8() + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(kStrictBytes)
             + "\r\nExpect: 100-continue\r\n\r\n"},
            0, 2000);
        QVERIFY2(announced.answer.startsWith("HTTP/1.1 507"), announced.answer.constData());
        // Brings the total to 201000 bytes in two files. It also shows that the refused uploads
        // were not charged to the meeting.
        QCOMPARE(send("POST", putOther, {}, QByteArray(1000, 'a'), &m_strict).status, 200); // what still fits
    }

    void deletesFilesAfterTheMeetingsWindow()
    {
        // A scheduled meeting of one minute whose window (with the 30 minutes' margin) ends in
        // two seconds.
        const qint64 windowEnd = QDateTime::currentSecsSinceEpoch() + 2;
        // Start plus 60 s of meeting plus 1800 s of margin gives windowEnd. If now is 1000000,
        // windowEnd is 1000002 and the start 998142. The upload and the download below have to be
        // done within those two seconds.
        const QString code = newMeeting(QStringLiteral("&duration_min=1&start_ts=%1").arg(windowEnd - 60 - 1800),
                                        &m_strict);
        QVERIFY(!code.isEmpty());
        const QString id = sendJson("POST", "/api/meet.php?action=file_put&code=" + code, {}, "blob", &m_strict)
                               .value("id")
                               .toString();
        QVERIFY(!id.isEmpty());
        const QString get = "/api/meet.php?action=file_get&code=" + code + "&id=" + id;
        QCOMPARE(send("GET", get, {}, {}, &m_strict).body, QByteArray("blob"));
        // Looks at the disk directly, since a 404 alone would not show that the file is gone.
        // Blobs lie under files/<code>/<id> in the data directory.
        const QDir blobs(m_strict.dataDir() + "/files/" + code);
        QVERIFY(blobs.exists(id));

        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > windowEnd, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!blobs.exists(id), 3000); // the sweep runs every 0.2 s here
        QCOMPARE(send("GET", get, {}, {}, &m_strict).status, 404);
        // The meeting itself is still known after its window: an upload gets "ended" and not
        // "not_found".
        QCOMPARE(sendJson("POST", "/api/meet.php?action=file_put&code=" + code, {}, "late", &m_strict)
                     .value("error")
                     .toString(),
                 QStringLiteral("ended"));
    }

    void secretsComeFromAFileOnlyItsOwnerReads()
    {
        // The test backend was started without a secret on its command line.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(m_backend.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        // /proc separates the arguments with NUL bytes, so the split gives them exactly as passed,
        // and contains() compares whole arguments.
        const QByteArrayList arguments = cmdline.readAll().split('\0');
        QVERIFY(arguments.contains("--secrets-file"));
        for (const QString &secret : {m_backend.options().hostPassword, m_backend.options().apiKey,
                                      m_backend.options().livekitApiSecret})
            QVERIFY2(!arguments.contains(secret.toUtf8()), qPrintable(secret));
        // Creating a meeting with this password succeeds, which shows that the backend really took
        // its secrets from the file.
        QCOMPARE(send("POST", "/api/meet.php?action=create",
                      {{"X-Host-Secret", m_backend.options().hostPassword.toUtf8()}})
                     .status,
                 200);

        QTemporaryDir dir;
        const QString file = dir.filePath("secrets");
        QVERIFY(BackendProcess::writeSecretsFile(file, "s3cr3t-pw", "s3cr3t-key", "s3cr3t-lk"));
        const QStringList args{"--listen", "127.0.0.1:0", "--data-dir", dir.filePath("data"), "--secrets-file", file};
        // One QProcess serves all the runs below, so each run must have finished before the next
        // start().
        QProcess backend;
        // Readable by the group or others: refused, without echoing the secrets.
        for (const auto mode : {QFileDevice::ReadGroup, QFileDevice::ReadOther, QFileDevice::WriteGroup}) {
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | mode));
            backend.start(BackendProcess::binaryPath(), args);
            QVERIFY(backend.waitForFinished(5000));
            QCOMPARE(backend.exitCode(), 2);
            const QByteArray error = backend.readAllStandardError();
            QVERIFY2(error.contains("chmod 600"), error.constData());
            // All three values begin with "s3cr3t", so this one search covers them all.
            QVERIFY(!error.contains("s3cr3t"));
        }
        // Back to 0600, because otherwise the permission check would stop the backend before it
        // reads the lines, and exit code 2 would prove nothing about them.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // A line that is none of the three: refused, naming the line but not its text.
        {
            // The block closes the file before the backend starts; until then the added line could
            // still sit in QFile's buffer.
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            f.write("hostpassword=typo\n");
        }
        backend.start(BackendProcess::binaryPath(), args);
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
        QVERIFY(!backend.readAllStandardError().contains("typo"));
        // A missing secret is named.
        QVERIFY(BackendProcess::writeSecretsFile(file, "s3cr3t-pw", "s3cr3t-key", ""));
        backend.start(BackendProcess::binaryPath(), args);
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
        QVERIFY(backend.readAllStandardError().contains("livekit-api-secret"));
    }

    void secretFlagsStillWorkButWarn()
    {
        QTemporaryDir dir;
        QProcess backend;
        backend.start(BackendProcess::binaryPath(),
                      {"--listen", "127.0.0.1:0", "--data-dir", dir.filePath("data"), "--host-password", "pw",
                       "--api-key", "key", "--livekit-api-secret", "lk"});
        QByteArray out;
        // The macro evaluates its expression repeatedly and each read returns only new output.
        // Appending keeps the earlier parts, so a line that arrives in pieces is still found.
        QTRY_VERIFY_WITH_TIMEOUT((out += backend.readAllStandardOutput()).contains('\n'), 5000);
        QVERIFY(out.startsWith("listening on http://127.0.0.1:"));
        QByteArray warnings;
        // The check for --host-password after this doesn't wait, so it relies on that warning
        // being printed no later than the one awaited here.
        QTRY_VERIFY_WITH_TIMEOUT((warnings += backend.readAllStandardError())
                                     .contains("--livekit-api-secret exposes its secret to every local user"),
                                 3000);
        QVERIFY(warnings.contains("--host-password exposes"));
        // "lk" is the value passed above. It does not occur in the flag's own name, so a match
        // could not come from the warning naming the flag.
        QVERIFY(!warnings.contains("lk"));
        backend.terminate();
        QVERIFY(backend.waitForFinished(5000));
    }

    void refusesBadInputWithAClearJsonError_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // These literals must equal the host password and API key m_backend runs with. Otherwise
        // the rows meant to get past the secret check would be refused by it.
        const Headers host{{"X-Host-Secret", "host-geheim"}};
        const Headers apiKey{{"X-API-Key", "kv-test-00001"}};
        QTest::newRow("create by GET") << QByteArray("GET") << "/api/meet.php?action=create" << host << QByteArray()
                                       << 405 << "method_not_allowed";
        // The right password with one character added, so a comparison that only looks at the
        // beginning would let it through.
        QTest::newRow("create, wrong password") << QByteArray("POST") << "/api/meet.php?action=create&title=x"
                                                << Headers{{"X-Host-Secret", "host-geheim2"}} << QByteArray() << 403
                                                << "forbidden";
        QTest::newRow("create, no password") << QByteArray("POST") << "/api/meet.php?action=create" << Headers{}
                                             << QByteArray() << 403 << "forbidden";
        // "1e9" is a valid number to a floating-point parser, but a start time has to be written
        // as a plain integer.
        QTest::newRow("create, start not a number") << QByteArray("POST") << "/api/meet.php?action=create&start_ts=1e9"
                                                    << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, negative start") << QByteArray("POST") << "/api/meet.php?action=create&start_ts=-5"
                                                << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, zero duration")
            << QByteArray("POST") << "/api/meet.php?action=create&start_ts=1797400000&duration_min=0" << host
            << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, e2ee neither 0 nor 1") << QByteArray("POST") << "/api/meet.php?action=create&e2ee=yes"
                                                      << host << QByteArray() << 400 << "bad_request";
        QTest::newRow("create, title too long") << QByteArray("POST")
                                                << "/api/meet.php?action=create&title=" + QString(201, 'x') << host
                                                << QByteArray() << 400 << "bad_title";
        QTest::newRow("unknown action") << QByteArray("GET") << "/api/meet.php?action=delete" << Headers{}
                                        << QByteArray() << 400 << "unknown_action";
        QTest::newRow("no action") << QByteArray("GET") << "/api/meet.php" << Headers{} << QByteArray() << 400
                                   << "unknown_action";
        QTest::newRow("no code") << QByteArray("GET") << "/api/meet.php?action=info" << Headers{} << QByteArray()
                                 << 400 << "missing_code";
        QTest::newRow("unknown code") << QByteArray("GET") << "/api/meet.php?action=info&code=NOPE-NOPE" << Headers{}
                                      << QByteArray() << 404 << "not_found";
        // No meeting X was created, yet the answer is 405 and not 404: the verb is checked before
        // the meeting is looked up.
        QTest::newRow("file_put by GET") << QByteArray("GET") << "/api/meet.php?action=file_put&code=X" << Headers{}
                                         << QByteArray() << 405 << "method_not_allowed";
        // %2F decodes to a slash. The unknown meeting is reported first here;
        // refusesBadInputForAnExistingMeeting sends such an id for a real meeting and gets
        // "bad_id".
        QTest::newRow("file_get, id with a path") << QByteArray("GET")
                                                  << "/api/meet.php?action=file_get&code=X&id=..%2Fbackend.sqlite"
                                                  << Headers{} << QByteArray() << 404 << "not_found";
        QTest::newRow("token service without key") << QByteArray("GET") << "/api/livekit_token.php?room=meet-A"
                                                   << Headers{} << QByteArray() << 401 << "unauthorized";
        QTest::newRow("token service, wrong key") << QByteArray("GET") << "/api/livekit_token.php?room=meet-A"
                                                  << Headers{{"X-API-Key", "kv-test-00002"}} << QByteArray() << 401
                                                  << "unauthorized";
        QTest::newRow("token service, no room") << QByteArray("GET") << "/api/livekit_token.php" << apiKey
                                                << QByteArray() << 400 << "bad_room";
        QTest::newRow("unknown path") << QByteArray("GET") << "/index.php" << Headers{} << QByteArray() << 404
                                      << "not_found";
    }
    void refusesBadInputWithAClearJsonError()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, target);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const HttpOutcome reply = send(verb, target, headers, body);
        // Tells an HTTP answer with an error status from no answer at all, so a backend that went
        // down fails here and not on a confusing status.
        QVERIFY(reply.replied);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.contentType.startsWith("application/json"));
        const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        // Compared as a JSON value, because toBool() would also give false when the key is
        // missing.
        QCOMPARE(object.value("ok"), QJsonValue(false));
        QCOMPARE(object.value("error").toString(), error);
        QVERIFY(!object.value("message").toString().isEmpty());
    }

    // Needs a real meeting, because with an unknown code the lookup would answer first and these
    // later checks would not be reached. Only the error names are compared, as sendJson drops the
    // status.
    void refusesBadInputForAnExistingMeeting()
    {
        const QString code = newMeeting();
        QVERIFY(!code.isEmpty());
        const QString meet = "/api/meet.php?code=" + code + "&action=";
        QCOMPARE(sendJson("GET", meet + "token").value("error").toString(), QStringLiteral("missing_name"));
        // The name decodes to two spaces, and a name of nothing but spaces counts as missing, not
        // as bad.
        QCOMPARE(sendJson("GET", meet + "token&name=%20%20").value("error").toString(), QStringLiteral("missing_name"));
        QCOMPARE(sendJson("GET", meet + "token&name=" + QString(101, 'n')).value("error").toString(),
                 QStringLiteral("bad_name"));
        QCOMPARE(sendJson("POST", meet + "file_put").value("error").toString(), QStringLiteral("empty"));
        QCOMPARE(sendJson("GET", meet + "file_get&id=..%2F..%2Fbackend.sqlite").value("error").toString(),
                 QStringLiteral("bad_id"));
        // 32 times "a" has the form of an id, so it passes the check that gives "bad_id" and gets
        // as far as looking for the file.
        QCOMPARE(sendJson("GET", meet + "file_get&id=" + QString(32, 'a')).value("error").toString(),
                 QStringLiteral("file_not_found"));
    }

    void meetingsWithoutE2eeSayso()
    {
        const QString code = newMeeting("&e2ee=0");
        // The code is sent in lower case and must still be found. The reply has to give it back in
        // its original spelling.
        const QJsonObject info = sendJson("GET", "/api/meet.php?action=info&code=" + code.toLower());
        QCOMPARE(info.value("ok"), QJsonValue(true));
        // The flag is the number 0. A JSON false or a missing key would not compare equal.
        QCOMPARE(info.value("e2ee"), QJsonValue(0));
        QCOMPARE(info.value("code").toString(), code);
    }

    void tokenServiceMintsForTheChatAccount()
    {
        const HttpOutcome reply =
            send("GET", "/api/livekit_token.php?room=meet-ABCD-1234",
                 {{"X-API-Key", "kv-test-00001"}, {"X-JID", "anna@chat.example"}, {"X-Password", "pw"}});
        QCOMPARE(reply.status, 200);
        const QString token = QJsonDocument::fromJson(reply.body).object().value("token").toString();
        // Checks the signature with the LiveKit secret m_backend must be running with. The result
        // has to be tested before it is dereferenced below. The name claim "anna" is the part of
        // X-JID before the @.
        const auto claims = kv::test::verifiedJwtClaims(token, "secret");
        QVERIFY(claims);
        QCOMPARE(claims->value("name").toString(), QStringLiteral("anna"));
        QCOMPARE(claims->value("iss").toString(), QStringLiteral("devkey"));
        QCOMPARE(claims->value("video").toObject().value("room").toString(), QStringLiteral("meet-ABCD-1234"));
    }

    void servesTheManifestAsWritten()
    {
        // Expects no manifest yet, so no test declared before this one may set it on m_backend.
        QCOMPARE(send("GET", "/quentachat/vergader-version.json").status, 404);
        m_backend.setManifestText("{\"version\": 7.9, \"notes\": \"x\"}");
        const HttpOutcome reply = send("GET", "/quentachat/vergader-version.json");
        QCOMPARE(reply.status, 200);
        // A comparison byte by byte: parsing the manifest and writing it out again could change
        // the spacing or the form of 7.9.
        QCOMPARE(reply.body, QByteArray("{\"version\": 7.9, \"notes\": \"x\"}"));
    }

    void survivesBrokenHttp()
    {
        QVERIFY(rawExchange("NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400"));
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nContent-Length: -4\r\n\r\n")
                    .startsWith("HTTP/1.1 400"));
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\nhello\r\n0\r\n\r\n")
                    .startsWith("HTTP/1.1 501"));
        // The blank line that ends a head is missing, so the backend must give up while still
        // reading, unlike the complete oversized head in the table of hostile clients.
        QVERIFY(rawExchange("GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a')).startsWith("HTTP/1.1 431"));
        // Announced as too large: refused before the body is sent.
        QVERIFY(rawExchange("POST /api/meet.php?action=file_put&code=A HTTP/1.1\r\nContent-Length: 26214417\r\n"
                            "Expect: 100-continue\r\n\r\n")
                    .startsWith("HTTP/1.1 413"));
        // Two requests on one connection are both answered, in order.
        const QByteArray both = rawExchange("GET /x HTTP/1.1\r\n\r\nGET /api/meet.php?action=info HTTP/1.1\r\n"
                                            "Connection: close\r\n\r\n");
        QCOMPARE(both.count("HTTP/1.1 "), 2);
        QVERIFY(both.indexOf("\"not_found\"") < both.indexOf("\"missing_code\""));
        QCOMPARE(send("GET", "/api/meet.php?action=info&code=" + newMeeting()).status, 200);
    }

    void logsEachRequestWithoutSecrets()
    {
        const QString code = newMeeting("&title=Geheim%20overleg");
        // %0A puts a line break into the name. Written to the log as it is, it would begin a new
        // line that the client controls.
        const QJsonObject granted = sendJson("GET", "/api/meet.php?action=token&code=" + code + "&name=Zoë%0Aevil");
        const QString jwt = granted.value("token").toString();
        QVERIFY(!jwt.isEmpty());
        // Uses send() and not newMeeting() because the host token is needed, which newMeeting()
        // does not return.
        const HttpOutcome created = send("POST", "/api/meet.php?action=create",
                                         {{"X-Host-Secret", m_backend.options().hostPassword.toUtf8()}});
        const QString hostToken = QJsonDocument::fromJson(created.body).object().value("host_token").toString();
        QVERIFY2(!hostToken.isEmpty(), created.body.constData());
        send("GET", "/api/livekit_token.php?room=meet-" + code, {{"X-API-Key", "kv-test-00001"}});

        const QString log = QString::fromUtf8(m_backend.log());
        const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
        // value(0) gives an empty string when no line matches, so the next check fails cleanly
        // instead of reading past the list.
        const QString tokenLine = lines.filter("action=\"token\" code=\"" + code + "\"").value(0);
        QVERIFY2(tokenLine.contains("code=\"" + code + "\""), qPrintable(tokenLine));
        QVERIFY2(tokenLine.contains(QStringLiteral("name=\"Zoë?evil\"")), qPrintable(tokenLine)); // one line
        QVERIFY(tokenLine.endsWith("-> 200"));
        // The token and the host token were checked above for not being empty. That matters
        // because contains() is true for an empty string and would fail this loop. A failure shows
        // only the first six characters.
        for (const QString &secret : {m_backend.options().hostPassword, m_backend.options().apiKey,
                                      m_backend.options().livekitApiSecret, jwt, hostToken})
            QVERIFY2(!log.contains(secret), qPrintable(secret.left(6)));
        QCOMPARE(lines.filter("/api/livekit_token.php room=\"meet-" + code + "\"").size(), 1);
    }

    void commandLineNeedsItsSecrets()
    {
        QProcess backend;
        // The LiveKit secret is the only one left out, so the message has to name just that flag.
        backend.start(BackendProcess::binaryPath(), {"--listen", "127.0.0.1:0", "--host-password", "x", "--api-key",
                                                     "y"});
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
        QVERIFY(backend.readAllStandardError().contains("--livekit-api-secret"));
        // All the secrets are given this time, so exit code 2 must come from the listen address,
        // which has no port.
        backend.start(BackendProcess::binaryPath(), {"--listen", "localhost", "--host-password", "x", "--api-key",
                                                     "y", "--livekit-api-secret", "z"});
        QVERIFY(backend.waitForFinished(5000));
        QCOMPARE(backend.exitCode(), 2);
    }
};

// Provides an event loop, which the network and process classes need, without requiring a display.
// The .moc include after it is needed because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TstReferenceBackend)
#include "tst_reference_backend.moc"
