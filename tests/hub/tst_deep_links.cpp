// The single running instance and its pending invitation links, over real local sockets.
#include "platform/local_deep_link_channel.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstring>
#include <future>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv;

namespace {
const QString kSite = QStringLiteral("https://meet.example");
const QString kKey = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");

// Runs the event loop until the channel's task is done, so a test can ask for the link in one
// plain call. An empty result means that no link is waiting.
std::optional<QString> pending(LocalDeepLinkChannel &ch)
{
    return QCoro::waitFor(ch.getPendingLink());
}

// A second start, as a separate client; the test's event loop keeps the first one serving.
bool handOverWhileServing(const QString &path, const QString &link)
{
    // The lambda copies both strings, so the worker thread holds no reference to the caller's
    // arguments.
    auto result = std::async(std::launch::async, [=] { return LocalDeepLinkChannel::handOver(path, link); });
    // The first instance lives in this thread. Blocking in get() right away would stop its event
    // loop and nobody would answer the client, so the loop polls with a zero wait and serves
    // events for 10 ms at a time.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return result.get();
}
} // namespace

// Tests the channel from both sides: as the first instance, which listens on a local socket, and
// as a later start, which connects to it and passes its link on. The second side runs in a worker
// thread or a forked child, while the test's own thread keeps serving the first. Results are read
// through the channel's signals and by taking the pending links, where each take uses one up.
// Every test and data row gets a socket path of its own from init().
class TstDeepLinks : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so the paths are s1, s2 and so on, and no socket
    // left by one case can be met by the next.
    void init() { QVERIFY(m_dir.isValid()); m_path = m_dir.filePath(QStringLiteral("s%1").arg(++m_n)); }

    void startArgumentBecomesThePendingLinkOnce()
    {
        LocalDeepLinkChannel ch(kSite, m_path);
        const QStringList args{"kessmar-vergaderen", "-x", "kessmar-vergaderen://meet?code=abcd-1234#k=" + kKey};
        QCOMPARE(ch.start(args), LocalDeepLinkChannel::Start::Primary);
        QCOMPARE(pending(ch), std::optional(kSite + "/meet?code=abcd-1234#k=" + kKey));
        QCOMPARE(pending(ch), std::nullopt);
    }

    void secondStartHandsItsLinkToTheRunningInstance()
    {
        LocalDeepLinkChannel first(kSite, m_path);
        QCOMPARE(first.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QCOMPARE(pending(first), std::nullopt);
        // Both spies are set before the hand-over, as a signal sent earlier would not be counted.
        QSignalSpy resumed(&first, &DeepLinkChannel::resumed);
        QSignalSpy raised(&first, &LocalDeepLinkChannel::raiseRequested);

        const QString link = "https://meet.example/meet?code=abcd-1234#k=" + kKey;
        QVERIFY(handOverWhileServing(m_path, link));
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(raised.count(), 1);
        QCOMPARE(pending(first), std::optional(link));
        QCOMPARE(pending(first), std::nullopt);

        // Two links before the hub asks: neither is lost, each goes out once.
        QVERIFY(handOverWhileServing(m_path, link + "1"));
        QVERIFY(handOverWhileServing(m_path, link + "2"));
        // One signal from the first hand-over plus one for each of these two. The links then come
        // out in the order they went in.
        QTRY_COMPARE(resumed.count(), 3);
        QCOMPARE(pending(first), std::optional(link + "1"));
        QCOMPARE(pending(first), std::optional(link + "2"));
        QCOMPARE(pending(first), std::nullopt);
    }

    void secondProgramStartEndsAfterHandingOver()
    {
        LocalDeepLinkChannel first(kSite, m_path);
        QCOMPARE(first.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QSignalSpy resumed(&first, &DeepLinkChannel::resumed);
        const QString path = m_path;
        // The channel is built inside the worker, so that the object and its socket belong to the
        // thread that uses them. The path is copied first for the same reason: the worker does not
        // touch the test object.
        auto second = std::async(std::launch::async, [path] {
            LocalDeepLinkChannel ch(kSite, path);
            return ch.start({"app", "kessmar-vergaderen://meet?code=wxyz-9876"});
        });
        while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        // A start that has handed its link over reports HandedOver instead of Primary, which tells
        // the second program to end.
        QCOMPARE(second.get(), LocalDeepLinkChannel::Start::HandedOver);
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(pending(first), std::optional(kSite + "/meet?code=wxyz-9876"));
    }

    void secondStartWithoutLinkOnlyBringsTheWindowForward()
    {
        LocalDeepLinkChannel first(kSite, m_path);
        QCOMPARE(first.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QSignalSpy resumed(&first, &DeepLinkChannel::resumed);
        QSignalSpy raised(&first, &LocalDeepLinkChannel::raiseRequested);
        // An empty link is still a valid hand-over: it asks for the window, but adds nothing to
        // the queue and gives no resumed signal.
        QVERIFY(handOverWhileServing(m_path, QString()));
        QTRY_COMPARE(raised.count(), 1);
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(pending(first), std::nullopt);
    }

    void nothingRunningMeansNoHandOver()
    {
        // The path from init() is new and nobody listens there, so the call has to come back with
        // false rather than wait for a server.
        QVERIFY(!LocalDeepLinkChannel::handOver(m_path, QStringLiteral("https://meet.example/meet?code=A"), 200));
    }

    void staleSocketFileFromACrashIsReplaced()
    {
        // An ordinary empty file stands in for the leftover socket. It is enough to occupy the
        // path, which is what would make listening fail.
        QFile stale(m_path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        LocalDeepLinkChannel ch(kSite, m_path);
        QCOMPARE(ch.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        // Being Primary alone would not show that the socket works; a client getting through does.
        QVERIFY(handOverWhileServing(m_path, QString()));
    }

    void foreignMessagesGiveNoLink_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("a file URL") << QByteArray("file:///etc/passwd\n");
        QTest::newRow("a bare code") << QByteArray("ABCD-1234\n");
        // Without a line end the message is never complete, so only its length can make the
        // channel give up on it.
        QTest::newRow("no line end, too long") << QByteArray(20000, 'a');
    }
    void foreignMessagesGiveNoLink()
    {
        QFETCH(QByteArray, message);
        LocalDeepLinkChannel ch(kSite, m_path);
        QCOMPARE(ch.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QSignalSpy resumed(&ch, &DeepLinkChannel::resumed);
        QSignalSpy refused(&ch, &DeepLinkChannel::refused);
        QLocalSocket raw;
        raw.connectToServer(m_path);
        QVERIFY(raw.waitForConnected(1000));
        raw.write(message);
        // This client never closes the connection itself, so reaching the unconnected state means
        // that the channel did. The wait also lets the event loop send the buffered bytes. Only
        // afterwards are the counts final enough to compare.
        QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(pending(ch), std::nullopt);
        // The user hears that a link came and could not be used.
        QCOMPARE(refused.count(), 1);
        QVERIFY(ch.takeRefusal());
        // Taking the refusal clears it, so one bad message is reported once.
        QVERIFY(!ch.takeRefusal());
    }

    // A second start with a link that cannot be one (130 KB, malformed) does not try to hand it
    // over: it tells the running instance, which says so, and ends.
    void refusedLinkIsReportedByTheRunningInstance_data()
    {
        QTest::addColumn<QString>("argument");
        // 35 characters of link and 130,000 of key: the start looks like a good link, and only the
        // size rules it out.
        QTest::newRow("130 KB") << "https://meet.example/meet?code=A#k=" + QString(130'000, 'k');
        QTest::newRow("scheme without query") << "kessmar-vergaderen://meet";
    }
    void refusedLinkIsReportedByTheRunningInstance()
    {
        QFETCH(QString, argument);
        LocalDeepLinkChannel first(kSite, m_path);
        QCOMPARE(first.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QSignalSpy refused(&first, &DeepLinkChannel::refused);
        QSignalSpy raised(&first, &LocalDeepLinkChannel::raiseRequested);
        const QString path = m_path;
        auto second = std::async(std::launch::async, [path, argument] {
            LocalDeepLinkChannel ch(kSite, path);
            return ch.start({"app", argument});
        });
        while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        // The second start ends as after a normal hand-over, although no link was passed; the
        // first instance only learns of the refusal.
        QCOMPARE(second.get(), LocalDeepLinkChannel::Start::HandedOver);
        QTRY_COMPARE(refused.count(), 1);
        QCOMPARE(raised.count(), 1);
        QCOMPARE(pending(first), std::nullopt);

        // Started alone with it, the instance itself reports it.
        LocalDeepLinkChannel alone(kSite, m_path + QStringLiteral("-alone"));
        // The first channel still holds m_path, so this one needs another path to become Primary.
        QCOMPARE(alone.start({"app", argument}), LocalDeepLinkChannel::Start::Primary);
        QVERIFY(alone.takeRefusal());
        QCOMPARE(pending(alone), std::nullopt);
    }

    // Without a usable runtime folder there is no single-instance socket at all: never one in
    // the shared temporary folder, where anybody could listen for the links.
    void noSocketOutsideTheRuntimeFolder()
    {
        QTemporaryDir tmp;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray oldTmp = qgetenv("TMPDIR");
        // With this variable gone Qt falls back to a folder under TMPDIR, which is pointed at an
        // empty folder of the test so that its contents can be checked afterwards.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        // Qt's own fallback, "runtime-<user>", taken by something that is no private folder.
        QFile taken(tmp.filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(getpwuid(geteuid())->pw_name)));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const QString path = LocalDeepLinkChannel::defaultSocketPath();
        // The environment is put back before the first comparison, because a failing check returns
        // from the function and would leave the changed values to the later tests.
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", oldTmp);
        QCOMPARE(path, QString());
        LocalDeepLinkChannel ch(kSite, path);
        // An empty path gives Alone: the program runs without a socket, yet its own start link is
        // still kept and handed out.
        QCOMPARE(ch.start({"app", "https://meet.example/meet?code=A"}), LocalDeepLinkChannel::Start::Alone);
        QCOMPARE(pending(ch), std::optional<QString>("https://meet.example/meet?code=A"));
        // The planted file has to be the only entry. The System filter is needed for sockets to be
        // listed at all.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{taken.fileName().section('/', -1)});
    }

    // A socket at our path served by another user gets no link.
    void linksGoOnlyToThisUsersInstance()
    {
        if (geteuid() != 0)
            QSKIP("listening as another user needs root");
        QTemporaryDir shared;
        // A temporary folder is open to its owner only. The child gives up root before it binds,
        // so it needs write access here.
        QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777));
        const QByteArray path = shared.filePath(QStringLiteral("s")).toLocal8Bit();
        // Carries whatever the child received back to the test, as the two processes share no
        // memory after the fork.
        int got[2];
        QVERIFY(pipe(got) == 0);
        // The child leaves through _exit on every path, so it does not run the parent's exit
        // handlers or Qt's clean-up a second time. Each failing step has its own exit code.
        const pid_t child = fork();
        if (child == 0) {
            // The other user: listens, takes one connection and reports what it was sent.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const int server = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // One byte less than the array, so the zero from the initialisation stays as the end
            // of the string.
            std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
            if (bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(server, 1) != 0)
                _exit(3);
            const int client = accept(server, nullptr, nullptr);
            // Written before anything is read, so the client finds a reply waiting and cannot fail
            // merely for lack of one.
            if (write(client, "ok\n", 3) != 3)
                _exit(4);
            char buffer[4096];
            const ssize_t n = read(client, buffer, sizeof buffer);
            // Nothing goes into the pipe when the client closes without sending, since read then
            // returns 0.
            if (n > 0 && write(got[1], buffer, size_t(n)) != n)
                _exit(5);
            _exit(0);
        }
        ::close(got[1]);
        QTRY_VERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));
        QVERIFY(!LocalDeepLinkChannel::handOver(QString::fromLocal8Bit(path),
                                                QStringLiteral("https://meet.example/meet?code=A#k=") + kKey, 1000));
        int status = 0;
        // Waiting for the child first means that all it had to report is in the pipe by the time
        // it is read.
        QCOMPARE(waitpid(child, &status, 0), child);
        char buffer[4096];
        // End of file, so not one byte of the link arrived. Read can return 0 only because both
        // write ends are closed: the parent's above and the child's by its exit. Otherwise it
        // would block.
        QCOMPARE(read(got[0], buffer, sizeof buffer), ssize_t(0));
        ::close(got[0]);
    }

    void returnToTheForegroundIsReported()
    {
        LocalDeepLinkChannel ch(kSite, m_path);
        QSignalSpy resumed(&ch, &DeepLinkChannel::resumed);
        QWindow window;
        window.show();
        window.requestActivate();
        // At least one, as the window system may activate the window more than once.
        QTRY_VERIFY(resumed.count() >= 1);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_n = 0;
};

QTEST_MAIN(TstDeepLinks)
#include "tst_deep_links.moc"
