// Dates and durations of the hub: its Dutch labels, the join window and the picker rules.
#include "core/date_labels.h"
#include "core/meeting_start.h"

#include <QTest>

using namespace kv;

namespace {
// The offset is fixed and knows no summer time, so expected clock times hold in July as in March,
// whatever zone the machine is in.
const QTimeZone kPlusOne(3600); // a zone one hour ahead of UTC
// Builds one instant from clock values in the given zone. A caller that names a zone has to write
// the seconds too, as in the UTC rows below.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, const QTimeZone &z = kPlusOne)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), z);
}
} // namespace

// Checks the hub's date helpers as plain functions: the tests pass in the current moment and the
// zone, so results do not depend on when or where they run. The tables with a _data slot supply
// rows to the test of the same name; the others trace one pick or conversion from start to finish.
class TstHubDates : public QObject {
    Q_OBJECT
private slots:
    void twoDigits_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00";
        QTest::newRow("one digit") << 5 << "05";
        QTest::newRow("two digits") << 12 << "12";
        // Two is a minimum width, not a limit: a longer number comes back whole.
        QTest::newRow("three digits stay") << 123 << "123";
    }
    void twoDigits()
    {
        QFETCH(int, n);
        QFETCH(QString, text);
        QCOMPARE(two(n), text);
    }

    void formatsInTheGivenZone_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::newRow("tuesday afternoon") << at(2024, 3, 5, 14, 30) << kPlusOne << "di 5 mrt 14:30" << "5 mrt" << "14:30";
        QTest::newRow("padded time") << at(2025, 3, 7, 9, 5) << kPlusOne << "vr 7 mrt 09:05" << "7 mrt" << "09:05";
        // 23:30 UTC on 31 December 2024 is 00:30 on Wednesday 1 January 2025 one hour ahead.
        // Weekday, day and month must all come from the converted instant, not from the one passed
        // in.
        QTest::newRow("utc instant crosses into the new year")
            << at(2024, 12, 31, 23, 30, 0, QTimeZone::utc()) << kPlusOne << "wo 1 jan 00:30" << "1 jan" << "00:30";
        QTest::newRow("sunday midnight") << at(2024, 3, 10, 0, 0) << kPlusOne << "zo 10 mrt 00:00" << "10 mrt" << "00:00";
        // A named zone brings its summer time: two hours ahead in July, so 10:00 UTC reads 12:00.
        // This row needs the system's time zone data, which the isValid check in the test guards.
        QTest::newRow("summer time in Amsterdam")
            << at(2024, 7, 1, 10, 0, 0, QTimeZone::utc()) << QTimeZone("Europe/Amsterdam")
            << "ma 1 jul 12:00" << "1 jul" << "12:00";
        QTest::newRow("may and monday") << at(2024, 5, 20, 8, 0) << kPlusOne << "ma 20 mei 08:00" << "20 mei" << "08:00";
        // Seconds are cut off, not rounded: 23:59:59 stays 23:59 on the same day.
        QTest::newRow("october") << at(2024, 10, 31, 23, 59, 59) << kPlusOne << "do 31 okt 23:59" << "31 okt" << "23:59";
    }
    void formatsInTheGivenZone()
    {
        QFETCH(QDateTime, when);
        QFETCH(QTimeZone, zone);
        QVERIFY(zone.isValid());
        QTEST(fmtWhen(when, zone), "full");
        QTEST(fmtDate(when, zone), "date");
        QTEST(fmtTime(when, zone), "time");
    }

    void durationLabels_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("label");
        // The first eight are the choices the hub offers; 59 and 61 probe both sides of the hour.
        // Whole hours read "uur", mixed ones "u" plus the unpadded remainder, so 61 gives 1 u 1
        // min.
        const QList<QPair<int, QString>> choices{{15, "15 min"},  {30, "30 min"}, {45, "45 min"},
                                                  {60, "1 uur"},   {90, "1 u 30 min"}, {120, "2 uur"},
                                                  {180, "3 uur"},  {240, "4 uur"}, {59, "59 min"},
                                                  {61, "1 u 1 min"}};
        for (const auto &[m, label] : choices)
            QTest::newRow(qPrintable(QString::number(m))) << m << label;
    }
    void durationLabels()
    {
        QFETCH(int, minutes);
        QTEST(durLabel(minutes), "label");
    }

    // 14:30 for 60 minutes: open after 14:00:00 (not at it) until before 16:00.
    void joinWindow_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("open");
        QTest::newRow("14:00:00 exactly") << at(2024, 3, 5, 14, 0) << false;
        // The opening bound is exclusive to the millisecond, so a comparison in whole seconds
        // would fail this row.
        QTest::newRow("a millisecond later") << at(2024, 3, 5, 14, 0).addMSecs(1) << true;
        QTest::newRow("at the start") << at(2024, 3, 5, 14, 30) << true;
        QTest::newRow("just before 16:00") << at(2024, 3, 5, 15, 59, 59) << true;
        QTest::newRow("16:00 exactly") << at(2024, 3, 5, 16, 0) << false;
        QTest::newRow("an hour early") << at(2024, 3, 5, 13, 30) << false;
        // 13:15 UTC is 14:15 in the meeting's zone, inside the window. Comparing bare clock times
        // would wrongly find it closed.
        QTest::newRow("same instant seen in UTC") << at(2024, 3, 5, 13, 15, 0, QTimeZone::utc()) << true;
        QTest::newRow("closed again, seen in UTC") << at(2024, 3, 5, 15, 0, 0, QTimeZone::utc()) << false;
    }
    void joinWindow()
    {
        QFETCH(QDateTime, now);
        QTEST(canJoinNow(at(2024, 3, 5, 14, 30), 60, now), "open");
    }
    void joinWindowAlwaysOpenWithoutStart()
    {
        // Without a start there is no window, so neither the moment nor the duration matters.
        QVERIFY(canJoinNow(std::nullopt, 60, at(1999, 1, 1, 0, 0)));
        QVERIFY(canJoinNow(std::nullopt, 15, at(2100, 1, 1, 0, 0)));
    }

    void firstDatePickTakesTheTimeOfAnHourFromNow()
    {
        const QDateTime now = at(2024, 3, 5, 13, 17, 45);
        const QDateTime base = pickerBase(std::nullopt, now);
        // With nothing chosen yet the base is now plus one hour, seconds included: 13:17:45 gives
        // 14:17:45. The seconds disappear only when withDate builds the picked start.
        QCOMPARE(base, at(2024, 3, 5, 14, 17, 45));
        const QDateTime picked = withDate(base, QDate(2024, 3, 9));
        QCOMPARE(picked, at(2024, 3, 9, 14, 17));
        // QDateTime compares instants, so equality alone would not notice a changed zone.
        QCOMPARE(picked.timeZone(), kPlusOne);
    }
    void firstTimePickLateInTheEveningFallsOnTomorrow()
    {
        // An hour after 23:30 is 00:30 on 6 March, so 09:00 lands on that day and not on a morning
        // already past.
        const QDateTime base = pickerBase(std::nullopt, at(2024, 3, 5, 23, 30));
        QCOMPARE(withTime(base, 9, 0), at(2024, 3, 6, 9, 0));
    }
    void laterPicksChangeOnlyTheirOwnPart()
    {
        const QDateTime when = at(2024, 3, 9, 16, 45);
        const QDateTime base = pickerBase(when, at(2024, 3, 5, 10, 0));
        // A start already chosen wins over the hour from now, so the second argument has no effect
        // here.
        QCOMPARE(base, when);
        QCOMPARE(withTime(base, 8, 5), at(2024, 3, 9, 8, 5));
        QCOMPARE(withDate(base, QDate(2024, 4, 1)), at(2024, 4, 1, 16, 45));
    }

    void startInThePast_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("refused");
        // Negative values lie ahead of now: -600 becomes a start at 14:40.
        QTest::newRow("in the future") << -600 << false;
        QTest::newRow("now") << 0 << false;
        // The five minutes of grace include their end: 14:25:00 is still accepted, 14:24:59 is
        // refused.
        QTest::newRow("exactly five minutes ago") << 300 << false;
        QTest::newRow("five minutes and a second ago") << 301 << true;
    }
    void startInThePast()
    {
        QFETCH(int, secondsAgo);
        const QDateTime now = at(2024, 3, 5, 14, 30);
        QTEST(startInPast(now.addSecs(-secondsAgo), now), "refused");
    }

    void unixSecondsOfALocalStart()
    {
        QCOMPARE(unixSeconds(at(2024, 3, 5, 14, 30)), Q_INT64_C(1709645400));
        // Milliseconds are dropped, never rounded up: 999 of them still give the second of
        // 14:30:00, which is 13:30 UTC.
        QCOMPARE(unixSeconds(at(2024, 3, 5, 14, 30).addMSecs(999)), Q_INT64_C(1709645400));
    }
};

QTEST_GUILESS_MAIN(TstHubDates)
#include "tst_hub_dates.moc"
