/*
 * Turns decoded JSON replies into values the client can use, and gives an empty optional for what
 * it cannot use. Both functions work from their arguments alone, and both tell a missing or null
 * member from one of the wrong type.
 */
#include "core/backend_replies.h"
#include "core/json_text.h"
#include "core/meeting_links.h"

#include <QJsonValue>
#include <cmath>

namespace kv {

std::optional<QJsonObject> completedCreateReply(QJsonObject reply, const QString &key, const QString &publicSite)
{
    // Without a code there is no link to make: a success reply without one is unusable.
    const QJsonValue code = reply.value(QLatin1String("code"));
    if (!code.isString() || code.toString().isEmpty())
        return std::nullopt;
    const QJsonValue hostToken = reply.value(QLatin1String("host_token"));
    if (!hostToken.isUndefined() && !hostToken.isNull() && !hostToken.isString())
        return std::nullopt;

    const QString join = joinLink(publicSite, code.toString(), key);
    reply.insert(QStringLiteral("e2ee_key"), key);
    reply.insert(QStringLiteral("join_url"), join);
    // A missing or null token reaches hostLink as an empty string.
    reply.insert(QStringLiteral("host_url"), hostLink(join, hostToken.toString()));
    return reply;
}

std::optional<UpdateInfo> updateFromManifest(const QJsonObject &manifest, int buildNumber)
{
    const QJsonValue version = manifest.value(QLatin1String("version"));
    double newest = 0; // missing or null counts as 0
    if (version.isDouble())
        newest = std::trunc(version.toDouble());
    else if (!version.isUndefined() && !version.isNull())
        return std::nullopt;
    // Compared as doubles, so a huge version needs no narrowing to int. A version of 12.9 was cut
    // to 12 and is no update for build 12.
    if (static_cast<double>(buildNumber) >= newest)
        return std::nullopt;
    return UpdateInfo{jsonTextForm(manifest.value(QLatin1String("versionName"))),
                      jsonTextForm(manifest.value(QLatin1String("exe_url"))),
                      jsonTextForm(manifest.value(QLatin1String("notes")))};
}

} // namespace kv
