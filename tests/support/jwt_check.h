#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kv::test {

// Checks an HS256 JWT (a LiveKit access token) independently of the code that minted it:
// HMAC-SHA256 over "header.payload" with the secret, compared in constant time, and an
// "alg" of HS256. Returns the claims when the signature holds.
std::optional<QJsonObject> verifiedJwtClaims(const QString &token, const QByteArray &secret);

} // namespace kv::test
