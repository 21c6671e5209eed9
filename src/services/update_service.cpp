#include "services/update_service.h"

#include "core/body_text.h"
#include "core/json_text.h"
#include "services/http_exchange.h"

#include <QUrl>
#include <cmath>

namespace kv {

UpdateService::UpdateService(QNetworkAccessManager *network, Config config, std::chrono::milliseconds timeout)
    : m_network(network), m_config(std::move(config)), m_timeout(timeout)
{
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::check(int buildNumber)
{
    const QNetworkRequest request(QUrl(m_config.publicSite + QStringLiteral("/quentachat/vergader-version.json")));
    const HttpOutcome reply = co_await httpExchange(m_network, request, "GET", {}, m_timeout);
    if (!reply.replied || reply.status != 200)
        co_return std::nullopt;
    const std::optional<QJsonObject> manifest = parseJsonObjectBody(reply.body, reply.contentType);
    if (!manifest)
        co_return std::nullopt;

    const QJsonValue version = manifest->value(QLatin1String("version"));
    double newest = 0; // missing or null counts as 0
    if (version.isDouble())
        newest = std::trunc(version.toDouble());
    else if (!version.isUndefined() && !version.isNull())
        co_return std::nullopt;
    if (static_cast<double>(buildNumber) >= newest)
        co_return std::nullopt;

    co_return UpdateInfo{jsonTextForm(manifest->value(QLatin1String("versionName"))),
                         jsonTextForm(manifest->value(QLatin1String("exe_url"))),
                         jsonTextForm(manifest->value(QLatin1String("notes")))};
}

} // namespace kv
