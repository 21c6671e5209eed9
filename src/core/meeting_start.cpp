/*
 * Date arithmetic for planning a meeting's start; the current time is passed in, not read here.
 */
#include "core/meeting_start.h"

namespace kv {

QDateTime pickerBase(const std::optional<QDateTime> &when, const QDateTime &now)
{
    return when ? *when : now.addSecs(3600);
}

QDateTime withDate(const QDateTime &base, const QDate &date)
{
    const QTime t = base.time();
    return QDateTime(date, QTime(t.hour(), t.minute()), base.timeZone());
}

QDateTime withTime(const QDateTime &base, int hour, int minute)
{
    return QDateTime(base.date(), QTime(hour, minute), base.timeZone());
}

bool startInPast(const QDateTime &when, const QDateTime &now)
{
    return when < now.addSecs(-300);
}

qint64 unixSeconds(const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    // Division truncates toward zero, so negative values are adjusted first: -1 ms gives -(1000 /
    // 1000) = -1, not 0.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace kv
