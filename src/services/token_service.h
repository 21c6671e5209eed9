#pragma once
#include "core/config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>

class QNetworkAccessManager;

namespace kv {

// What the token service answered. Failures are values; the caller turns them into texts.
struct TokenReply {
    enum class Outcome {
        Token,      // status 200 and a non-empty "token" text
        HttpStatus, // a status other than 200 (in status)
        NoToken,    // status 200 but "token" absent, null or empty
        Failed,     // no answer in time, network error, body not a JSON object, "token" not a text
    };
    Outcome outcome = Outcome::Failed;
    QString token;
    int status = 0;
    QString error; // for Failed: what went wrong, in Dutch
};

// Client of the LiveKit token service "/api/livekit_token.php" for callers that were handed
// no access token. Identifies the caller by its chat account (X-JID and X-Password).
class TokenService {
public:
    TokenService(QNetworkAccessManager *network, Config config,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));

    QCoro::Task<TokenReply> fetch(QString roomName, QString username, QString password);

    // The chat account: username up to its first "@", then "@" and the chat domain.
    static QString jid(const QString &username, const QString &chatDomain);

private:
    QNetworkAccessManager *m_network;
    Config m_config;
    std::chrono::milliseconds m_timeout;
};

} // namespace kv
