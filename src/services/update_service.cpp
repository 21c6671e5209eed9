/*
 * Fetches the version manifest from the public site and lets updateFromManifest compare it with
 * the given build number. A failed fetch, an unusable body and no newer version all come back as
 * the same empty result, so a caller cannot tell them apart.
 */
#include "services/update_service.h"

#include "core/body_text.h"
#include "services/http_exchange.h"

#include <QUrl>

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
    co_return updateFromManifest(*manifest, buildNumber);
}

} // namespace kv
