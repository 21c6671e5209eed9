#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kv {

// Reads a reply body as text: in the character set its Content-Type names; application/json
// without a character set as UTF-8; otherwise (no charset, or one we cannot decode) as
// ISO-8859-1. Absent when the bytes are not valid in the chosen character set.
std::optional<QString> decodeBodyText(const QByteArray &body, const QByteArray &contentType);

// The body decoded as above and parsed as JSON; absent unless it is a JSON object.
std::optional<QJsonObject> parseJsonObjectBody(const QByteArray &body, const QByteArray &contentType);

// "ok" counts only when it is the JSON value true (not 1, not "true").
bool isOkTrue(const QJsonObject &reply);

} // namespace kv
