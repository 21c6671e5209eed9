#pragma once
#include "http_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

namespace kv::tools {

struct BackendOptions {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8787;                 // 0 = any free port (printed at start)
    QString dataDir;                     // default: <user data dir>/kessmar-backend
    QByteArray hostPassword;             // required
    QByteArray apiKey;                   // required: X-API-Key of /api/livekit_token.php
    QString livekitUrl = QStringLiteral("ws://127.0.0.1:7880");
    QString livekitApiKey = QStringLiteral("devkey");
    QByteArray livekitApiSecret;         // required
    QString manifestPath;                // served as /quentachat/vergader-version.json, read per request
    int tokenTtlSeconds = 6 * 3600;
    qint64 maxFileBytes = 26214400 + 16; // largest plaintext plus the GCM tag
    // Stored files per meeting: at most this many bytes and files (chat attachments).
    qint64 meetingMaxBytes = 256ll << 20;
    int meetingMaxFiles = 100;
    // How often files of meetings whose window has ended are deleted.
    int sweepIntervalMs = 60'000;
    // Deadlines and caps of the HTTP server (see HttpServerLimits); maxBody is maxFileBytes.
    HttpServerLimits limits;
    // Set when a secret came from the command line, where every local user can read it.
    QStringList exposedSecretFlags;
};

// Reads "host-password=…", "api-key=…" and "livekit-api-secret=…" lines (blank lines and
// "#" comments allowed) into `options`. Refuses a file that anyone but its owner may read or
// write. On failure returns false and sets *error.
bool readSecretsFile(const QString &path, BackendOptions &options, QString *error);

// Parses the command line (arguments[0] is the program). On failure returns nothing and
// sets *error to a message for the user (which includes the usage text for --help).
std::optional<BackendOptions> parseBackendOptions(const QStringList &arguments, QString *error);

} // namespace kv::tools
