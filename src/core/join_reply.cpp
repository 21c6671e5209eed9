/*
 * Reads the server's JSON replies about joining a meeting. replyOk and needsMeetingKey answer yes
 * or no, callParamsFor builds the call screen's texts from a granted reply, and refusalMessage
 * words a refused one. A member of an unexpected type does not raise an error: it falls back to a
 * default. No state is kept between calls.
 */
#include "core/join_reply.h"
#include "core/json_text.h"
#include "core/date_labels.h"
#include "core/meeting_links.h"

#include <QDateTime>
#include <cmath>

namespace kv {

namespace {

// A reply member in text form; absent when missing or null.
std::optional<QString> textForm(const QJsonValue &v)
{
    if (v.isArray() || v.isObject())
        return QString(); // not meant for people; treated as having no text
    return jsonScalarText(v);
}

// Only a missing or non-string value gives the fallback; an empty string is returned as it is.
QString stringOr(const QJsonValue &v, const QString &fallback)
{
    return v.isString() ? v.toString() : fallback;
}

// The reply's "message", or the fallback when it has none worth showing.
QString messageOr(const QJsonObject &reply, const QString &fallback)
{
    // The text is trimmed only to test for blankness; a usable message is returned with its own
    // spacing.
    const auto message = textForm(reply.value(QLatin1String("message")));
    return message && !message->trimmed().isEmpty() ? *message : fallback;
}

} // namespace

bool needsMeetingKey(const std::optional<QJsonObject> &info)
{
    if (!info)
        return false;
    // The text "1" or the number 2 does not count as requiring a key.
    const QJsonValue e2ee = info->value(QLatin1String("e2ee"));
    return (e2ee.isBool() && e2ee.toBool()) || (e2ee.isDouble() && e2ee.toDouble() == 1.0);
}

bool replyOk(const QJsonObject &reply)
{
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    return ok.isBool() && ok.toBool();
}

CallParams callParamsFor(const QJsonObject &tokenReply, const QString &code, const QString &key,
                         const QString &publicSite)
{
    CallParams p;
    p.roomName = stringOr(tokenReply.value(QLatin1String("room")), QStringLiteral("meet-") + code);
    // An empty title gets the same default as a missing one, so code ABCD is shown as "Vergadering
    // ABCD".
    const QString title = stringOr(tokenReply.value(QLatin1String("title")), QString());
    p.title = title.isEmpty() ? QStringLiteral("Vergadering ") + code : title;
    p.token = stringOr(tokenReply.value(QLatin1String("token")), QString());
    p.serverUrl = stringOr(tokenReply.value(QLatin1String("url")), QString());
    p.e2eeKey = key;
    p.joinUrl = joinLink(publicSite, code, key);
    // The code is filled in only for meetings without a key; otherwise it stays empty.
    p.inviteCode = key.isEmpty() ? code : QString();
    return p;
}

QString refusalMessage(const QJsonObject &tokenReply, const QTimeZone &zone)
{
    const QString error = textForm(tokenReply.value(QLatin1String("error"))).value_or(QString());
    if (error == QLatin1String("not_open")) {
        const QJsonValue ts = tokenReply.value(QLatin1String("start_ts"));
        // Beyond the year 9999 a start cannot be shown; it counts as unusable.
        const double d = ts.isDouble() ? std::trunc(ts.toDouble()) : 0.0;
        // The range is tested before the cast, because converting a double that qint64 cannot hold
        // is undefined. A start of 0.9 is truncated to 0 and counts as none.
        const qint64 start = d > 0 && d < 253402300800.0 ? qint64(d) : 0;
        if (start > 0)
            return QStringLiteral("De vergadering begint pas ")
                   + fmtWhen(QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc()), zone)
                   + QStringLiteral(". Je kunt vanaf 30 minuten ervoor deelnemen.");
        return messageOr(tokenReply, QStringLiteral("Deze vergadering is nog niet geopend."));
    }
    return messageOr(tokenReply, QStringLiteral("Vergadering niet gevonden of verlopen."));
}

} // namespace kv
