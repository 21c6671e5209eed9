/*
 * Renders a created meeting as iCalendar text. buildIcs first works out start, end, name and UID,
 * then lists the lines in order and joins them; icsEscape treats the text values and utcStamp the
 * times. Nothing here reads the clock: the caller passes the time as stamp.
 */
#include "core/calendar_file.h"
#include "core/config.h"

#include <QRegularExpression>
#include <QStringList>

namespace kv {

namespace {

QString utcStamp(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

} // namespace

QString icsEscape(QString text)
{
    // Backslash goes first: done later, it would double the backslashes added for commas and
    // semicolons, and a,b would become a\\,b instead of a\,b.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char(','), QStringLiteral("\\,"));
    text.replace(QLatin1Char(';'), QStringLiteral("\\;"));
    return text;
}

QString buildIcs(const CreatedMeeting &m, const QString &publicSite, const QDateTime &stamp)
{
    static const QRegularExpression scheme(QStringLiteral("https?://"));
    const QDateTime start = m.start.value_or(stamp);
    // Widened to 64 bits before multiplying, so a long duration cannot overflow int.
    const QDateTime end = start.addSecs(qint64(m.durationMin) * 60);
    const QString name = m.title.isEmpty() ? QStringLiteral("Videovergadering") : m.title;
    const QString uid = m.code + QLatin1Char('@') + QString(publicSite).remove(scheme);

    // The \n inside DESCRIPTION is added outside icsEscape, which would double its backslash and
    // turn the line break into visible text.
    const QStringList lines{
        QStringLiteral("BEGIN:VCALENDAR"),
        QStringLiteral("VERSION:2.0"),
        QStringLiteral("PRODID:-//") + QString::fromUtf8(kAppTitle) + QStringLiteral("//Meet//NL"),
        QStringLiteral("CALSCALE:GREGORIAN"),
        QStringLiteral("METHOD:PUBLISH"),
        QStringLiteral("BEGIN:VEVENT"),
        QStringLiteral("UID:") + uid,
        QStringLiteral("DTSTAMP:") + utcStamp(stamp),
        QStringLiteral("DTSTART:") + utcStamp(start),
        QStringLiteral("DTEND:") + utcStamp(end),
        QStringLiteral("SUMMARY:") + icsEscape(name),
        QStringLiteral("DESCRIPTION:") + icsEscape(QStringLiteral("Neem deel aan de videovergadering."))
            + QStringLiteral("\\n") + icsEscape(QStringLiteral("Link: ") + m.joinUrl),
        QStringLiteral("LOCATION:") + icsEscape(m.joinUrl),
        QStringLiteral("URL:") + icsEscape(m.joinUrl),
        QStringLiteral("BEGIN:VALARM"),
        QStringLiteral("TRIGGER:-PT10M"),
        QStringLiteral("ACTION:DISPLAY"),
        QStringLiteral("DESCRIPTION:") + icsEscape(name),
        QStringLiteral("END:VALARM"),
        QStringLiteral("END:VEVENT"),
        QStringLiteral("END:VCALENDAR"),
    };
    // join puts CR LF only between lines, so the last line gets its own.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace kv
