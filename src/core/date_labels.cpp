/*
 * Makes short Dutch labels for dates, times and durations, and decides whether a meeting can be
 * joined now. The fmt functions first convert the moment to the caller's zone, so weekday, day and
 * hour all belong to that zone; fmtWhen puts a weekday before the results of fmtDate and fmtTime.
 */
#include "core/date_labels.h"

#include <array>

namespace kv {

namespace {

constexpr std::array<const char *, 7> kWeekdays{"ma", "di", "wo", "do", "vr", "za", "zo"};
constexpr std::array<const char *, 12> kMonths{"jan", "feb", "mrt", "apr", "mei", "jun",
                                                "jul", "aug", "sep", "okt", "nov", "dec"};

QString monthAbbrev(const QDate &d)
{
    // month() counts from 1 for a valid date, hence the shift; callers must pass a valid one.
    return QString::fromLatin1(kMonths[d.month() - 1]);
}

} // namespace

QString two(int n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString fmtTime(const QDateTime &when, const QTimeZone &zone)
{
    const QTime t = when.toTimeZone(zone).time();
    return two(t.hour()) + QLatin1Char(':') + two(t.minute());
}

QString fmtDate(const QDateTime &when, const QTimeZone &zone)
{
    const QDate d = when.toTimeZone(zone).date();
    return QString::number(d.day()) + QLatin1Char(' ') + monthAbbrev(d);
}

QString fmtWhen(const QDateTime &when, const QTimeZone &zone)
{
    const QDate d = when.toTimeZone(zone).date();
    return QString::fromLatin1(kWeekdays[d.dayOfWeek() - 1]) + QLatin1Char(' ') + fmtDate(when, zone)
           + QLatin1Char(' ') + fmtTime(when, zone);
}

// For example, 45 gives "45 min", 120 gives "2 uur" and 95 gives "1 u 35 min".
QString durLabel(int minutes)
{
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min");
    const int h = minutes / 60;
    const int r = minutes % 60;
    if (r == 0)
        return QString::number(h) + QStringLiteral(" uur");
    return QString::number(h) + QStringLiteral(" u ") + QString::number(r) + QStringLiteral(" min");
}

bool canJoinNow(const std::optional<QDateTime> &start, int durationMin, const QDateTime &now)
{
    if (!start)
        return true;
    const QDateTime opens = start->addSecs(-30 * 60);
    const QDateTime closes = start->addSecs(qint64(durationMin + 30) * 60);
    // Both bounds are exclusive: a 60-minute meeting at 14:00 can be joined after 13:30 and before
    // 15:30.
    return now > opens && now < closes;
}

} // namespace kv
