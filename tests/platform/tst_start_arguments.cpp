// The meeting key of a start link leaves the process's command line at once.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

// The test starts start_arguments_probe with two plain arguments and two links that carry the same
// key, then compares the two lines it prints. The key must be missing from the first, the command
// line as the system shows it, and present twice in the second, the arguments the program took.
class TstStartArguments : public QObject {
    Q_OBJECT
private slots:
    void linksAreBlankedInTheCommandLine()
    {
        const QString key = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");
        const QStringList args{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                               QStringLiteral("kessmar-vergaderen://meet?code=AB-12#k=") + key,
                               QStringLiteral("https://meet.example/meet?code=AB-12#k=") + key};
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/start_arguments_probe"), args);
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
        // The output ends in a newline, so splitting leaves an empty last element after the two
        // lines.
        QVERIFY(lines.size() >= 2);
        const QByteArray cmdline = lines[0];
        const QByteArray taken = lines[1];
        QVERIFY2(!cmdline.contains(key.toUtf8()), cmdline.constData());
        QVERIFY2(cmdline.contains("|-platform|offscreen|"), cmdline.constData()); // the rest stays
        QCOMPARE(taken.count(key.toUtf8()), 2); // the program still has both links
    }
};

QTEST_GUILESS_MAIN(TstStartArguments)
#include "tst_start_arguments.moc"
