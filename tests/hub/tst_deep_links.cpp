// The single running instance and its pending invitation links, over real local sockets.
#include "platform/local_deep_link_channel.h"

#include <QCoroTask>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <future>

using namespace kv;

namespace {
const QString kSite = QStringLiteral("https://meet.example");
const QString kKey = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");

std::optional<QString> pending(LocalDeepLinkChannel &ch)
{
    return QCoro::waitFor(ch.getPendingLink());
}

// A second start, as a separate client; the test's event loop keeps the first one serving.
bool handOverWhileServing(const QString &path, const QString &link)
{
    auto result = std::async(std::launch::async, [=] { return LocalDeepLinkChannel::handOver(path, link); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return result.get();
}
} // namespace

class TstDeepLinks : public QObject {
    Q_OBJECT
private slots:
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
        auto second = std::async(std::launch::async, [path] {
            LocalDeepLinkChannel ch(kSite, path);
            return ch.start({"app", "kessmar-vergaderen://meet?code=wxyz-9876"});
        });
        while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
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
        QVERIFY(handOverWhileServing(m_path, QString()));
        QTRY_COMPARE(raised.count(), 1);
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(pending(first), std::nullopt);
    }

    void nothingRunningMeansNoHandOver()
    {
        QVERIFY(!LocalDeepLinkChannel::handOver(m_path, QStringLiteral("https://meet.example/meet?code=A"), 200));
    }

    void staleSocketFileFromACrashIsReplaced()
    {
        QFile stale(m_path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        LocalDeepLinkChannel ch(kSite, m_path);
        QCOMPARE(ch.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QVERIFY(handOverWhileServing(m_path, QString()));
    }

    void foreignMessagesGiveNoLink_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("a file URL") << QByteArray("file:///etc/passwd\n");
        QTest::newRow("a bare code") << QByteArray("ABCD-1234\n");
        QTest::newRow("no line end, too long") << QByteArray(20000, 'a');
    }
    void foreignMessagesGiveNoLink()
    {
        QFETCH(QByteArray, message);
        LocalDeepLinkChannel ch(kSite, m_path);
        QCOMPARE(ch.start({"app"}), LocalDeepLinkChannel::Start::Primary);
        QSignalSpy resumed(&ch, &DeepLinkChannel::resumed);
        QLocalSocket raw;
        raw.connectToServer(m_path);
        QVERIFY(raw.waitForConnected(1000));
        raw.write(message);
        QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(resumed.count(), 0);
        QCOMPARE(pending(ch), std::nullopt);
    }

    void returnToTheForegroundIsReported()
    {
        LocalDeepLinkChannel ch(kSite, m_path);
        QSignalSpy resumed(&ch, &DeepLinkChannel::resumed);
        QWindow window;
        window.show();
        window.requestActivate();
        QTRY_VERIFY(resumed.count() >= 1);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_n = 0;
};

QTEST_MAIN(TstDeepLinks)
#include "tst_deep_links.moc"
