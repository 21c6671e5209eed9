/*
 * Composes the Dutch texts for sharing a created meeting and the URLs that hand them to WhatsApp
 * or a mail program. The texts stay plain until whatsAppUrl or mailtoUrl encodes them, so callers
 * must not encode them beforehand.
 */
#include "core/invitation.h"
#include "core/date_labels.h"
#include "core/uri_component.h"

namespace kv {

namespace {

QString withTitle(QString text, const QString &title)
{
    if (!title.isEmpty())
        text += QStringLiteral(" — ") + title;
    return text;
}

} // namespace

QString inviteText(const CreatedMeeting &m, const QTimeZone &zone)
{
    QString text = withTitle(QStringLiteral("Je bent uitgenodigd voor een videovergadering"), m.title);
    text += QStringLiteral(".\n\n");
    // A meeting without a start gets no "Wanneer" line, and its duration is left out too.
    if (m.start)
        text += QStringLiteral("Wanneer: ") + fmtWhen(*m.start, zone) + QStringLiteral(" (")
                + QString::number(m.durationMin) + QStringLiteral(" min)\n");
    text += QStringLiteral("Open deze beveiligde link (bevat de sleutel):\n") + m.joinUrl + QLatin1Char('\n');
    text += QStringLiteral("\nGeen installatie nodig — open de link, vul je naam in en neem deel.");
    return text;
}

QString whatsAppUrl(const QString &shareAddress, const QString &text)
{
    // shareAddress goes in unencoded; a trailing slash there would be doubled.
    return shareAddress + QStringLiteral("/?text=") + encodeUriComponent(text);
}

QString mailtoUrl(const QString &subject, const QString &body)
{
    // No recipient is filled in. Encoding keeps a "&" or "#" within a link from ending the body
    // early.
    return QStringLiteral("mailto:?subject=") + encodeUriComponent(subject) + QStringLiteral("&body=")
           + encodeUriComponent(body);
}

QString inviteMailUrl(const CreatedMeeting &m, const QTimeZone &zone)
{
    return mailtoUrl(withTitle(QStringLiteral("Videovergadering"), m.title), inviteText(m, zone));
}

QString hostLinkMailUrl(const CreatedMeeting &m)
{
    // hostUrl is inserted unchecked, so the caller needs a meeting that has one.
    const QString body =
        QStringLiteral("Bewaar deze HOST-link. Open 'm op je computer om als host deel te nemen "
                       "(moderatie + schermdelen):\n")
        + m.hostUrl + QStringLiteral("\n\nLet op: niet doorsturen — wie deze link heeft, is host.");
    return mailtoUrl(withTitle(QStringLiteral("Host-link — videovergadering"), m.title), body);
}

} // namespace kv
