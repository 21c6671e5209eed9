#pragma once
#include <QDateTime>
#include <QTimeZone>
#include <optional>

namespace kv {

// The start a picker opens at: the chosen start, else an hour from now.
QDateTime pickerBase(const std::optional<QDateTime> &when, const QDateTime &now);

// date at the hour and minute of base, in base's zone; seconds 0.
QDateTime withDate(const QDateTime &base, const QDate &date);

// base's date at hour:minute, in base's zone; seconds 0.
QDateTime withTime(const QDateTime &base, int hour, int minute);

// A planned start more than 5 minutes before now (strictly) is in the past.
bool startInPast(const QDateTime &when, const QDateTime &now);

// Whole seconds since 1970-01-01 UTC, rounded down.
qint64 unixSeconds(const QDateTime &when);

} // namespace kv
