// The loss the audio encoder prepares for, from receiver reports: none on a clean path,
// the step a steady loss reaches, a slow and stepwise way back, and no flapping around a step.
#include "core/expected_loss.h"

#include <QTest>

using namespace kv;

class TestExpectedLoss : public QObject {
    Q_OBJECT
private slots:
    // Reports as "fraction*times" (fraction in 256ths, as RTCP carries it), fed in order;
    // the percentage after each group.
    void percentAfterReports_data()
    {
        QTest::addColumn<QString>("reports");
        QTest::addColumn<QString>("percents");
        QTest::newRow("clean path") << "0*20" << "0";
        QTest::newRow("steady 10 % reaches its step") << "26*5 26*7" << "5 10";
        QTest::newRow("steady 2 % stays at the lowest step") << "5*30" << "1";
        QTest::newRow("everything lost at once") << "255*1" << "20";
        QTest::newRow("out of range counts as all or nothing") << "900*1 -5*30" << "20 0";
        QTest::newRow("back down one step at a time") << "26*12 0*1 0*1 0*1 0*4 0*1" << "10 5 5 1 1 0";
        // Hovering just under a step it has reached: kept, not taken and left by turns.
        QTest::newRow("no flapping below a step") << "13*12 11*20" << "5 5";
        QTest::newRow("a lone bad report on a clean path") << "0*10 13*1 0*8" << "0 1 0";
    }
    void percentAfterReports()
    {
        QFETCH(QString, reports);
        QFETCH(QString, percents);
        ExpectedLoss loss;
        QCOMPARE(loss.percent(), 0);
        QStringList seen;
        for (const QString &group : reports.split(' ')) {
            const QStringList parts = group.split('*');
            for (int i = 0; i < parts[1].toInt(); ++i) {
                const int answered = loss.report(parts[0].toInt());
                QCOMPARE(answered, loss.percent());
            }
            seen << QString::number(loss.percent());
        }
        QCOMPARE(seen.join(' '), percents);
    }
};

QTEST_APPLESS_MAIN(TestExpectedLoss)
#include "tst_expected_loss.moc"
