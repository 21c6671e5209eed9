#pragma once
#include "core/invitation.h"

namespace kv {

// The iCalendar text of "agenda.ics": one event with a display alarm 10 minutes before,
// CR LF after every line, no folding. Needs m.start; stamp is the current time.
QString buildIcs(const CreatedMeeting &m, const QString &publicSite, const QDateTime &stamp);

// iCalendar text escaping: backslash, then comma, then semicolon. Line breaks stay.
QString icsEscape(QString text);

} // namespace kv
