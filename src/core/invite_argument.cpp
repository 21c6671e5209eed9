/*
 * Finds the meeting link among the program's start arguments. startRequestFrom filters with
 * mayCarryMeetingKey and hands the remainder to inviteLinkFromArgument, which passes web links on
 * and turns links in the app's own scheme into addresses on the public site.
 */
#include "core/invite_argument.h"

namespace kv {

std::optional<QString> inviteLinkFromArgument(const QString &argument, const QString &publicSite)
{
    const QString arg = argument.trimmed();
    // The limit counts UTF-8 bytes, so "é" takes two.
    if (arg.toUtf8().size() > kMaxInviteLinkBytes)
        return std::nullopt;
    for (const QChar c : arg) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    if (arg.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || arg.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return arg;
    const QString prefix = QString::fromLatin1(kLinkScheme) + QLatin1Char(':');
    if (!arg.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const int query = arg.indexOf(QLatin1Char('?'));
    if (query < 0)
        return std::nullopt;
    // Everything from the "?" onwards is kept, including a "#k=" part behind it; what stood before
    // it is dropped.
    return publicSite + QStringLiteral("/meet") + arg.mid(query);
}

StartRequest startRequestFrom(const QStringList &arguments, const QString &publicSite)
{
    StartRequest request;
    for (const QString &arg : arguments.mid(1)) {
        // Options and their values, and other texts that are no link at all, are not ours.
        if (arg.startsWith(QLatin1Char('-')) || !mayCarryMeetingKey(arg))
            continue;
        if (const auto link = inviteLinkFromArgument(arg, publicSite)) {
            request.link = link;
            // A usable link clears the refusal of an earlier argument.
            request.refused = false;
            return request;
        }
        request.refused = true;
    }
    return request;
}

bool mayCarryMeetingKey(const QString &argument)
{
    return argument.contains(QLatin1String("://")) || argument.contains(QLatin1String("#k="))
           || argument.startsWith(QString::fromLatin1(kLinkScheme) + QLatin1Char(':'), Qt::CaseInsensitive);
}

} // namespace kv
