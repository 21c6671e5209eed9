#pragma once
#include <QString>
#include <QUrl>

namespace kv {

// The invitation text sent from inside a call; the code line only for a meeting code
// that admits on its own (no meeting key).
QString callInviteText(const QString &title, const QString &joinUrl, const QString &inviteCode);

// WhatsApp's public share address with the text: whatsappBase + "/?text=" + encoded text.
QUrl whatsappShareUrl(const QString &whatsappBase, const QString &text);

// A "mailto:" link without recipient, subject "Videovergadering", the text as body.
QUrl inviteMailUrl(const QString &text);

} // namespace kv
