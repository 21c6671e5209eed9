#pragma once
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace kv {

// The decimal text of n, padded on the left with "0" to at least two digits.
QString two(int n);

// Dutch short forms in the given zone; the year is never shown.
QString fmtWhen(const QDateTime &when, const QTimeZone &zone); // "vr 7 mrt 09:05"
QString fmtDate(const QDateTime &when, const QTimeZone &zone); // "7 mrt"
QString fmtTime(const QDateTime &when, const QTimeZone &zone); // "09:05"

// "45 min", "1 uur", "1 u 30 min".
QString durLabel(int minutes);

// The join window of a meeting created last: always open for a meeting created for now;
// otherwise strictly after start − 30 min and strictly before start + duration + 30 min.
bool canJoinNow(const std::optional<QDateTime> &start, int durationMin, const QDateTime &now);

} // namespace kv
