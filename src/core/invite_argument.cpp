#include "core/invite_argument.h"

namespace kv {

std::optional<QString> inviteLinkFromArgument(const QString &argument, const QString &publicSite)
{
    const QString arg = argument.trimmed();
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
    return publicSite + QStringLiteral("/meet") + arg.mid(query);
}

} // namespace kv
