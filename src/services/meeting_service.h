#pragma once
#include "core/config.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace kv {

// Client of the Meeting backend's "/api/meet.php". Keeps no state between calls, never
// retries or caches. Every failure is an absent result.
class MeetingService {
public:
    MeetingService(QNetworkAccessManager *network, Config config,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // The reply object whatever its status and "ok"; absent only when no JSON object came back.
    QCoro::Task<std::optional<QJsonObject>> token(QString code, QString displayName);
    // The reply when status 200 and "ok" is true.
    QCoro::Task<std::optional<QJsonObject>> info(QString code);
    // Creates an end-to-end encrypted meeting; startTs 0 = for now. The reply gains
    // "e2ee_key", "join_url" and "host_url", made here.
    QCoro::Task<std::optional<QJsonObject>> create(QString title, QString hostPassword, int durationMin,
                                                   qint64 startTs);

private:
    QNetworkAccessManager *m_network;
    Config m_config;
    std::chrono::milliseconds m_timeout;
};

} // namespace kv
