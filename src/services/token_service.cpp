/*
 * Asks the token service for a room token and turns the ways this can end into a TokenReply. fetch
 * builds a GET with the API key, the account name from jid and the password as headers, then waits
 * with a time limit while a progress handler watches the size. The checks after the wait go from
 * transfer to status to JSON to the token itself, and the later ones rely on the earlier ones
 * having passed. A result starts as Failed, so those branches only fill in the error text.
 */
#include "services/token_service.h"
#include "core/uri_component.h"
#include "services/http_exchange.h"
#include "services/services_log.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

namespace kv {

TokenService::TokenService(QNetworkAccessManager *network, Config config, std::chrono::milliseconds timeout)
    : m_network(network)
    , m_config(std::move(config))
    , m_timeout(timeout)
{
}

QString TokenService::jid(const QString &username, const QString &chatDomain)
{
    // A domain already in the name is replaced: "user@a" with chat domain "b" gives "user@b", and
    // so does plain "user".
    const qsizetype at = username.indexOf(QLatin1Char('@'));
    return (at >= 0 ? username.left(at) : username) + QLatin1Char('@') + chatDomain;
}

QCoro::Task<TokenReply> TokenService::fetch(QString roomName, QString username, QString password)
{
    const QUrl url(m_config.apiBaseUrl + QStringLiteral("/api/livekit_token.php?room=") + encodeUriComponent(roomName));
    QNetworkRequest request(url);
    request.setRawHeader("X-API-Key", m_config.apiKey.toUtf8());
    request.setRawHeader("X-JID", jid(username, m_config.chatDomain).toUtf8());
    // An empty password is still sent, as an empty header (a null value would drop it).
    const QByteArray passwordBytes = password.toUtf8();
    request.setRawHeader("X-Password", passwordBytes.isNull() ? QByteArray("") : passwordBytes);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_network->get(request),
                                                                     [](QNetworkReply *r) { r->deleteLater(); });
    TokenReply result;
    // A token reply is small; a body past the limit is abandoned before it is all read.
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&tooLarge, r = reply.get()](qint64 received, qint64 total) {
                         // total is -1 while the length is unknown, so received must be tested
                         // too. 65536 bytes pass and 65537 abort. The flag keeps a later signal
                         // from calling abort() again.
                         if (!tooLarge && (received > kMaxJsonReplyBytes || total > kMaxJsonReplyBytes)) {
                             tooLarge = true;
                             r->abort();
                         }
                     });
    const bool finished = co_await qCoro(reply.get()).waitForFinished(m_timeout);
    // Tested before the rest: abort() also ends the wait, and the reply may already carry status
    // 200 for a body that was cut off.
    if (tooLarge) {
        result.error = QStringLiteral("antwoord van de tokenservice te groot");
        co_return result;
    }
    if (!finished) {
        reply->abort();
        result.error = QStringLiteral("geen antwoord van de tokenservice binnen %1 s").arg(m_timeout.count() / 1000.0);
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    qCDebug(lcBackend) << "token service for room" << roomName << "status" << status.toInt();
    // No status means no HTTP response came, so Qt's own error text is used and status stays 0.
    if (!status.isValid()) {
        result.error = reply->errorString();
        co_return result;
    }
    result.status = status.toInt();
    if (result.status != 200) {
        result.outcome = TokenReply::Outcome::HttpStatus;
        co_return result;
    }

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        result.error = QStringLiteral("ongeldig antwoord van de tokenservice");
        co_return result;
    }
    const QJsonValue token = doc.object().value(QLatin1String("token"));
    // Absent, null and "" all count as no token; a value such as the number 5 passes this test and
    // ends as Failed below.
    if (token.isUndefined() || token.isNull() || (token.isString() && token.toString().isEmpty())) {
        result.outcome = TokenReply::Outcome::NoToken;
        co_return result;
    }
    if (!token.isString()) {
        result.error = QStringLiteral("token van de tokenservice is geen tekst");
        co_return result;
    }
    result.outcome = TokenReply::Outcome::Token;
    result.token = token.toString();
    co_return result;
}

} // namespace kv
