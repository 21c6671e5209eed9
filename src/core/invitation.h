#pragma once
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace kv {

// The meeting the hub created last, as far as sharing needs it.
struct CreatedMeeting {
    QString code;
    QString joinUrl;
    QString title;   // "" when the backend gave none
    QString hostUrl; // "" without a host token
    std::optional<QDateTime> start; // absent for a meeting created for now
    int durationMin = 60;
};

// The Dutch invitation (line feeds, no trailing line feed). Dates in the given zone.
QString inviteText(const CreatedMeeting &m, const QTimeZone &zone);

// shareAddress + "/?text=" + the encoded text.
QString whatsAppUrl(const QString &shareAddress, const QString &text);

// "mailto:?subject=…&body=…", both encoded as URI components.
QString mailtoUrl(const QString &subject, const QString &body);

// The invitation mail, and the mail that sends the host link to oneself.
QString inviteMailUrl(const CreatedMeeting &m, const QTimeZone &zone);
QString hostLinkMailUrl(const CreatedMeeting &m);

} // namespace kv
