#pragma once
#include <QString>

namespace kv {

// A meeting key: 32 bytes from the CSPRNG in base64url without "=" (43 characters).
QString genKey();

// The key after the first "#k=", up to the next "&", trimmed; "" when there is none.
QString keyFromUrl(const QString &text);

struct CodeAndKey {
    QString code; // upper case
    QString key;  // "" when none
};

// Reads a typed or pasted code or link (trimmed, non-empty). A key the caller gives wins
// over one in the link.
CodeAndKey readCodeOrLink(const QString &input, const QString &callerKey = {});

// Public meeting site + "/meet?code=" + code, with "#k=" + key when the key is not empty.
QString joinLink(const QString &publicSite, const QString &code, const QString &key);

// Join link + "&h=" + host token, or "" without a host token.
QString hostLink(const QString &joinLink, const QString &hostToken);

// The meeting code of a room name: without a leading "meet-" (case-sensitive).
QString meetCodeFromRoom(const QString &roomName);

} // namespace kv
