// A value a view shows under a flood of changes: the first change at once, then the latest one
// at the end of each interval, never a stale one last.
#include "screens/paced_value.h"

#include <QSignalSpy>
#include <QTest>

using kv::PacedValue;

class TstPacedValue : public QObject {
    Q_OBJECT
private slots:
    void aBurstShowsItsFirstAndItsLastValue()
    {
        PacedValue v;
        v.setInterval(50);
        QSignalSpy shownChanged(&v, &PacedValue::shownChanged);
        v.setValue(1);
        QCOMPARE(v.shown(), QVariant(1)); // after a quiet spell: at once
        for (int i = 2; i <= 40; ++i)
            v.setValue(i);
        QCOMPARE(v.shown(), QVariant(1));
        QCOMPARE(shownChanged.count(), 1);
        QTRY_COMPARE(v.shown(), QVariant(40));
        QCOMPARE(shownChanged.count(), 2);
        QTest::qWait(120); // nothing more to show: no further change
        QCOMPARE(shownChanged.count(), 2);
    }

    // Back to what is shown before the interval ends: nothing to draw, and the next change
    // after a quiet spell is not held back by that.
    void aChangeUndoneWithinTheIntervalIsNotShown()
    {
        PacedValue v;
        v.setInterval(50);
        v.setValue(3);
        QSignalSpy shownChanged(&v, &PacedValue::shownChanged);
        v.setValue(4);
        v.setValue(3);
        QTest::qWait(120);
        QCOMPARE(shownChanged.count(), 0);
        v.setValue(0);
        QCOMPARE(v.shown(), QVariant(0));
    }

    void withoutAnIntervalEveryChangeShowsAtOnce()
    {
        PacedValue v;
        v.setInterval(50);
        v.setValue(1);
        v.setValue(2); // waits for the interval
        v.setInterval(0); // and comes now
        QCOMPARE(v.shown(), QVariant(2));
        QSignalSpy shownChanged(&v, &PacedValue::shownChanged);
        for (int i = 3; i <= 5; ++i) {
            v.setValue(i);
            QCOMPARE(v.shown(), QVariant(i));
        }
        QCOMPARE(shownChanged.count(), 3);
    }
};

QTEST_GUILESS_MAIN(TstPacedValue)
#include "tst_paced_value.moc"
