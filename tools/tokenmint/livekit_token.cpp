/*
 * Builds a signed JWT from two JSON objects: header and claims are serialised compactly,
 * base64url-encoded and joined by a dot, then an HMAC-SHA256 over exactly that text becomes the
 * third part.
 */
#include "livekit_token.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kv::tools {
namespace {

// JWT parts need the URL-safe alphabet without padding: the single byte 0xFF becomes _w, not /w==.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(data.constData()),
         size_t(data.size()), mac, &len);
    // The digest is raw binary that may contain zero bytes, so the length (32 for SHA-256) must be
    // passed explicitly.
    return QByteArray(reinterpret_cast<const char *>(mac), int(len));
}

} // namespace

QByteArray mintLivekitToken(QString apiKey, QByteArray apiSecret, QString identity, QString name, QString room,
                            int validitySeconds)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    const QJsonObject video{{"roomJoin", true},
                            {"room", room},
                            {"canPublish", true},
                            {"canSubscribe", true},
                            {"canPublishData", true}};
    // One clock reading serves all three times, so with 600 validitySeconds exp is exactly nbf +
    // 600.
    const QJsonObject claims{{"iss", apiKey}, {"sub", identity}, {"name", name}, {"nbf", now},
                             {"iat", now},    {"exp", now + validitySeconds}, {"video", video}};
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                    base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return signingInput + '.' + base64Url(hmacSha256(apiSecret, signingInput));
}

} // namespace kv::tools
