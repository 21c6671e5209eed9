// How far apart the runs of a paced action come while requests keep arriving, and how the
// pace recovers when they stop.
#include "screens/pace_gate.h"

#include <QElapsedTimer>
#include <QTest>

using kv::PaceGate;

class TstPaceGate : public QObject {
    Q_OBJECT
private slots:
    // Requests every 10 ms for a second with a 100 ms base: the runs spread out to the
    // longest interval instead of one per 100 ms, and a request after a quiet spell runs at
    // once on the base interval again.
    void aLastingFloodStretchesTheIntervalUntilAQuietSpell()
    {
        int runs = 0;
        PaceGate gate([&runs] {
            ++runs;
            return true;
        });
        gate.setInterval(100);
        gate.setLongestInterval(400);
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < 1200) {
            gate.request();
            QTest::qWait(10);
        }
        QCOMPARE(gate.currentInterval(), 400);
        // At once, then at 100, 300, 700 and 1100 ms; a fixed pace would run 12 times or more.
        QVERIFY2(runs >= 4 && runs <= 7, qPrintable(QString::number(runs)));

        QTRY_VERIFY(!gate.waiting());
        QTest::qWait(150);
        const int before = runs;
        gate.request();
        QCOMPARE(runs, before + 1);
        QCOMPARE(gate.currentInterval(), 100);
    }

    // A longest interval below the base leaves the pace fixed however long the flood.
    void aLongestBelowTheBaseKeepsThePaceFixed()
    {
        PaceGate gate([] { return true; });
        gate.setInterval(50);
        gate.setLongestInterval(20);
        for (int i = 0; i < 30; ++i) {
            gate.request();
            QTest::qWait(10);
        }
        QCOMPARE(gate.currentInterval(), 50);
    }
};

QTEST_GUILESS_MAIN(TstPaceGate)
#include "tst_pace_gate.moc"
