#include "core/call_invite.h"
#include "core/uri_component.h"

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

// Both addresses are built already encoded; StrictMode keeps QUrl from re-encoding them.
QUrl whatsappShareUrl(const QString &whatsappBase, const QString &text)
{
    return QUrl(whatsappBase + QStringLiteral("/?text=") + encodeUriComponent(text), QUrl::StrictMode);
}

QUrl inviteMailUrl(const QString &text)
{
    return QUrl(QStringLiteral("mailto:?subject=") + encodeUriComponent(QStringLiteral("Videovergadering"))
                    + QStringLiteral("&body=") + encodeUriComponent(text),
                QUrl::StrictMode);
}

} // namespace kv
