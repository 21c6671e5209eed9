/*
 * Builds the Dutch invitation as plain text, piece by piece. Each piece brings its own line
 * breaks, so leaving out the code line leaves no gap.
 */
#include "core/call_invite.h"

namespace kv {

QString callInviteText(const QString &title, const QString &joinUrl, const QString &inviteCode)
{
    QString text = QStringLiteral("Je bent uitgenodigd voor een videovergadering");
    text += QStringLiteral(" — ") + title;
    text += QStringLiteral(".\n\nOpen: ") + joinUrl + QLatin1Char('\n');
    if (!inviteCode.isEmpty())
        text += QStringLiteral("Vergadercode: ") + inviteCode + QLatin1Char('\n');
    text += QStringLiteral("\nGeen installatie nodig — open de link, vul je naam in en neem deel.");
    return text;
}

} // namespace kv
