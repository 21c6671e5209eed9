/*
 * Recomputes the signature of a token from its first two parts and the caller's secret, and
 * decodes JSON only once that signature has matched. A wrong number of parts, a bad signature and
 * another "alg" give the same nullopt, so a caller can't tell them apart.
 */
#include "jwt_check.h"

#include <QJsonDocument>
#include <QList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kv::test {

namespace {
QJsonObject b64urlJson(const QByteArray &part)
{
    // Input that is no JSON object gives an empty object; for a header that means no "alg", and
    // the token is refused.
    return QJsonDocument::fromJson(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding)).object();
}
} // namespace

std::optional<QJsonObject> verifiedJwtClaims(const QString &token, const QByteArray &secret)
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray signingInput = parts[0] + '.' + parts[1];
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha256(), secret.constData(), int(secret.size()),
              reinterpret_cast<const unsigned char *>(signingInput.constData()), size_t(signingInput.size()), mac,
              &macLen))
        return std::nullopt;
    const QByteArray signature = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding);
    // The size goes first because CRYPTO_memcmp reads macLen bytes from both sides.
    if (signature.size() != int(macLen) || CRYPTO_memcmp(signature.constData(), mac, macLen) != 0)
        return std::nullopt;
    if (b64urlJson(parts[0]).value(QLatin1String("alg")) != QJsonValue(QStringLiteral("HS256")))
        return std::nullopt;
    return b64urlJson(parts[1]);
}

} // namespace kv::test
