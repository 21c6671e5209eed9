#pragma once
#include <QString>

namespace kv {

// The invitation text sent from inside a call; the code line only for a meeting code
// that admits on its own (no meeting key).
QString callInviteText(const QString &title, const QString &joinUrl, const QString &inviteCode);

} // namespace kv
