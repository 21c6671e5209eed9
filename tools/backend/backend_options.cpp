#include "backend_options.h"

#include <QCommandLineParser>
#include <QStandardPaths>

namespace kv::tools {

std::optional<BackendOptions> parseBackendOptions(const QStringList &arguments, QString *error)
{
    BackendOptions o;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Reference Meeting backend for local development and tests: /api/meet.php, "
        "/api/livekit_token.php and the version manifest, on loopback by default."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (port 0 = any free port)."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8787"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Where meetings and files are kept."),
                                     QStringLiteral("dir"));
    const QCommandLineOption hostPassword(QStringLiteral("host-password"),
                                          QStringLiteral("Host password for creating meetings (required)."),
                                          QStringLiteral("pw"));
    const QCommandLineOption apiKey(QStringLiteral("api-key"),
                                    QStringLiteral("X-API-Key of the token service (required)."), QStringLiteral("key"));
    const QCommandLineOption livekitUrl(QStringLiteral("livekit-url"), QStringLiteral("LiveKit server URL handed out."),
                                        QStringLiteral("url"), o.livekitUrl);
    const QCommandLineOption livekitKey(QStringLiteral("livekit-api-key"), QStringLiteral("LiveKit API key."),
                                        QStringLiteral("key"), o.livekitApiKey);
    const QCommandLineOption livekitSecret(QStringLiteral("livekit-api-secret"),
                                           QStringLiteral("LiveKit API secret (required)."), QStringLiteral("secret"));
    const QCommandLineOption manifest(QStringLiteral("manifest"),
                                      QStringLiteral("JSON file served as the version manifest (read per request)."),
                                      QStringLiteral("file"));
    const QCommandLineOption ttl(QStringLiteral("token-ttl"), QStringLiteral("Access token validity in seconds."),
                                 QStringLiteral("seconds"), QString::number(o.tokenTtlSeconds));
    p.addOptions({help, listen, dataDir, hostPassword, apiKey, livekitUrl, livekitKey, livekitSecret, manifest, ttl});

    if (!p.parse(arguments)) {
        *error = p.errorText() + QLatin1Char('\n') + p.helpText();
        return std::nullopt;
    }
    if (p.isSet(help)) {
        *error = p.helpText();
        return std::nullopt;
    }
    if (!p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return std::nullopt;
    }

    const QString hostPort = p.value(listen);
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? hostPort.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? hostPort.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!portOk || port > 65535 || !o.address.setAddress(host)) {
        *error = QStringLiteral("--listen wants an IP address and a port, e.g. 127.0.0.1:8787");
        return std::nullopt;
    }
    o.port = static_cast<quint16>(port);

    o.dataDir = p.isSet(dataDir)
                    ? p.value(dataDir)
                    : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kessmar-backend");
    o.hostPassword = p.value(hostPassword).toUtf8();
    o.apiKey = p.value(apiKey).toUtf8();
    o.livekitUrl = p.value(livekitUrl);
    o.livekitApiKey = p.value(livekitKey);
    o.livekitApiSecret = p.value(livekitSecret).toUtf8();
    o.manifestPath = p.value(manifest);
    bool ttlOk = false;
    o.tokenTtlSeconds = p.value(ttl).toInt(&ttlOk);
    if (!ttlOk || o.tokenTtlSeconds < 60) {
        *error = QStringLiteral("--token-ttl wants a number of seconds, at least 60");
        return std::nullopt;
    }
    for (const auto &[value, name] : {std::pair{o.hostPassword.isEmpty(), "--host-password"},
                                      std::pair{o.apiKey.isEmpty(), "--api-key"},
                                      std::pair{o.livekitApiSecret.isEmpty(), "--livekit-api-secret"}}) {
        if (value) {
            *error = QStringLiteral("%1 is required (and may not be empty)").arg(QLatin1String(name));
            return std::nullopt;
        }
    }
    return o;
}

} // namespace kv::tools
