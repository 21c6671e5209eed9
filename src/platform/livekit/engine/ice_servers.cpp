/*
 * Flattens the server list into one STUN URL and a list of TURN URLs with the credentials written
 * into them. Each input URL is split at its first colon into scheme and rest, and the rest at '?'
 * into host part and query.
 */
#include "platform/livekit/engine/ice_servers.h"

#include <QUrl>

namespace kv::room::lk {
namespace {

// Keeps ':', '@' or '/' in a credential from being read as a URL delimiter: "a:b" becomes "a%3Ab".
QString percent(const QString &s)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(s));
}

} // namespace

GstIceUrls gstIceUrls(const QList<IceServer> &servers)
{
    GstIceUrls result;
    for (const IceServer &server : servers) {
        for (const QString &url : server.urls) {
            const int colon = url.indexOf(':');
            // Covers both a missing colon (-1) and an empty scheme (0).
            if (colon <= 0)
                continue;
            const QString scheme = url.left(colon).toLower();
            QString rest = url.mid(colon + 1);
            if (rest.startsWith(QLatin1String("//")))
                rest = rest.mid(2);
            const QString hostPort = rest.section('?', 0, 0);
            const QString query = rest.contains('?') ? QStringLiteral("?") + rest.section('?', 1) : QString();
            if (hostPort.isEmpty())
                continue;
            if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
                if (result.stun.isEmpty())
                    result.stun = QStringLiteral("stun://") + hostPort;
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                if (server.username.isEmpty() && server.credential.isEmpty())
                    continue; // a relay without credentials refuses every allocation
                result.turn.append(scheme + QStringLiteral("://") + percent(server.username) + ':' +
                                   percent(server.credential) + '@' + hostPort + query);
            }
        }
    }
    return result;
}

} // namespace kv::room::lk
