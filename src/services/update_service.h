#pragma once
#include "core/backend_replies.h"
#include "core/config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace kv {


// Fetches Public meeting site + "/quentachat/vergader-version.json" and judges it.
class UpdateService {
public:
    UpdateService(QNetworkAccessManager *network, Config config,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // An UpdateInfo when the manifest's "version" is strictly greater than buildNumber;
    // absent otherwise and on every failure (no reply, status not 200, no JSON object,
    // "version" present but not a number).
    QCoro::Task<std::optional<UpdateInfo>> check(int buildNumber);

private:
    QNetworkAccessManager *m_network;
    Config m_config;
    std::chrono::milliseconds m_timeout;
};

} // namespace kv
