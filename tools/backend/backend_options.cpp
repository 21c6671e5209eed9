/*
 * Builds the BackendOptions the server runs with from command-line flags and an optional file of
 * secrets, or gives a text saying why it cannot. Values are merged in a fixed order: built-in
 * defaults, then the secrets file, then the flags; the test for missing secrets comes last because
 * either source may supply them. Each step stops at the first problem, sets *error and returns
 * nothing usable, so a caller gets either a complete, checked set of options or a message to
 * print.
 */
#include "backend_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStandardPaths>
#include <cmath>
#include <sys/stat.h>

namespace kv::tools {

// Overwrites just the secrets named in the file and leaves the others as they were; when a key
// occurs twice, the last line wins. On failure *error is set, and options may already hold values
// from earlier lines, so the caller must discard it. error must not be null.
bool readSecretsFile(const QString &path, BackendOptions &options, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--secrets-file: cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Checked on the open file, so that it cannot be swapped between the check and the read.
    struct stat st {};
    // Turns away things such as pipes and devices, for which the permission bits and the end of
    // the file do not mean the same as for a stored file.
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("--secrets-file: %1 is not a regular file").arg(path);
        return false;
    }
    // Any group or other bit is enough to refuse: 0640 leaves 040 and fails, 0600 leaves 0 and
    // passes. The message shows the mode as four octal digits.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("--secrets-file: %1 may be read or changed by others than its owner "
                                "(mode %2); chmod 600 it")
                     .arg(path)
                     .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    // Blank and comment lines count too, so the number in the error matches what an editor shows.
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QByteArray line = file.readLine(64 * 1024);
        // Only the line ending is removed, first LF and then a CR before it, so a file with
        // Windows line endings does not leave a CR at the end of a secret.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Trimming is for this test alone. A "#" later in a line is part of the value, not the
        // start of a comment.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // Splits at the first "=", so a secret may contain more of them: "api-key=a=b" gives
        // "a=b". Spaces around the key are dropped but those in the value stay. A line without "="
        // gets an empty key and ends in the error branch below.
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = eq < 0 ? QByteArray() : line.left(eq).trimmed();
        const QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1); // kept as written
        if (key == "host-password")
            options.hostPassword = value;
        else if (key == "api-key")
            options.apiKey = value;
        else if (key == "livekit-api-secret")
            options.livekitApiSecret = value;
        else {
            // The line itself may hold a secret: name only where it is.
            *error = QStringLiteral("--secrets-file: line %1 of %2 is not host-password=, api-key= or "
                                    "livekit-api-secret=")
                         .arg(lineNumber)
                         .arg(path);
            return false;
        }
    }
    // An empty file is accepted here; parseBackendOptions reports the secrets that are still
    // missing.
    return true;
}

// Returns nullopt for a request for help as well as for an error, with the text to show in *error
// both times. As QCommandLineParser expects, the first argument is the program name and is
// skipped.
std::optional<BackendOptions> parseBackendOptions(const QStringList &arguments, QString *error)
{
    // Its initial values are also the defaults of many flags below, so changing one in the struct
    // changes both the help text and the behaviour.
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
    // The three secret flags have no default value, so isSet can tell later whether they were
    // given.
    const QCommandLineOption hostPassword(QStringLiteral("host-password"),
                                          QStringLiteral("Host password for creating meetings (required; exposed through ps: prefer "
                                                         "--secrets-file)."),
                                          QStringLiteral("pw"));
    const QCommandLineOption apiKey(QStringLiteral("api-key"),
                                    QStringLiteral("X-API-Key of the token service (required; exposed through ps: "
                                                   "prefer --secrets-file)."),
                                    QStringLiteral("key"));
    const QCommandLineOption livekitUrl(QStringLiteral("livekit-url"), QStringLiteral("LiveKit server URL handed out."),
                                        QStringLiteral("url"), o.livekitUrl);
    const QCommandLineOption livekitKey(QStringLiteral("livekit-api-key"), QStringLiteral("LiveKit API key."),
                                        QStringLiteral("key"), o.livekitApiKey);
    const QCommandLineOption livekitSecret(QStringLiteral("livekit-api-secret"),
                                           QStringLiteral("LiveKit API secret (required; exposed through ps: prefer "
                                                          "--secrets-file)."),
                                           QStringLiteral("secret"));
    const QCommandLineOption manifest(QStringLiteral("manifest"),
                                      QStringLiteral("JSON file served as the version manifest (read per request)."),
                                      QStringLiteral("file"));
    const QCommandLineOption ttl(QStringLiteral("token-ttl"), QStringLiteral("Access token validity in seconds."),
                                 QStringLiteral("seconds"), QString::number(o.tokenTtlSeconds));
    const QCommandLineOption secretsFile(
        QStringLiteral("secrets-file"),
        QStringLiteral("File with lines host-password=..., api-key=..., livekit-api-secret=... (mode 600). "
                       "Prefer it to the three flags, which every local user can read through ps."),
        QStringLiteral("file"));
    // A default object, used just to show the server's own limits as flag defaults. These texts
    // are parsed back below like typed values, so a default must pass the same checks.
    const HttpServerLimits limits;
    // The fields are in milliseconds but the flags in seconds: 1500 becomes "1.5". Dividing by
    // 1000.0 keeps the fraction.
    auto seconds = [](int ms) { return QString::number(ms / 1000.0); };
    const QCommandLineOption headerTimeout(QStringLiteral("header-timeout"),
                                           QStringLiteral("Seconds from a request's first byte to the end of its "
                                                          "headers."),
                                           QStringLiteral("seconds"), seconds(limits.headerTimeoutMs));
    const QCommandLineOption requestTimeout(QStringLiteral("request-timeout"),
                                            QStringLiteral("Seconds from a request's first byte to the end of its "
                                                           "body."),
                                            QStringLiteral("seconds"), seconds(limits.requestTimeoutMs));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
                                         QStringLiteral("Seconds an idle connection stays open, or one whose client "
                                                        "does not read its answers."),
                                         QStringLiteral("seconds"), seconds(limits.idleTimeoutMs));
    const QCommandLineOption perPeer(QStringLiteral("max-connections-per-peer"),
                                     QStringLiteral("Open connections from one address."), QStringLiteral("n"),
                                     QString::number(limits.maxConnectionsPerPeer));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Open connections from all addresses together."),
                                            QStringLiteral("n"), QString::number(limits.maxConnections));
    const QCommandLineOption meetingBytes(QStringLiteral("meeting-max-bytes"),
                                          QStringLiteral("Bytes of stored files per meeting."), QStringLiteral("bytes"),
                                          QString::number(o.meetingMaxBytes));
    const QCommandLineOption meetingFiles(QStringLiteral("meeting-max-files"),
                                          QStringLiteral("Stored files per meeting."), QStringLiteral("n"),
                                          QString::number(o.meetingMaxFiles));
    const QCommandLineOption sweep(QStringLiteral("sweep-interval"),
                                   QStringLiteral("Seconds between deletions of files whose meeting has ended."),
                                   QStringLiteral("seconds"), seconds(o.sweepIntervalMs));
    // A flag left out of this list would be rejected by parse as unknown, and value() would not
    // find it.
    p.addOptions({help, listen, dataDir, secretsFile, hostPassword, apiKey, livekitUrl, livekitKey, livekitSecret,
                  manifest, ttl, headerTimeout, requestTimeout, idleTimeout, perPeer, maxConnections, meetingBytes,
                  meetingFiles, sweep});

    // parse() reports a mistake through its return value, whereas process() would print it and end
    // the program itself; this leaves the exit to the caller.
    if (!p.parse(arguments)) {
        *error = p.errorText() + QLatin1Char('\n') + p.helpText();
        return std::nullopt;
    }
    // Before the other checks, so help works without the required secrets.
    if (p.isSet(help)) {
        *error = p.helpText();
        return std::nullopt;
    }
    // Catches a value whose flag was forgotten, which would otherwise be ignored while the default
    // stayed in force.
    if (!p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return std::nullopt;
    }

    const QString hostPort = p.value(listen);
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:8787" splits into "[::1]" and "8787".
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    // With no colon, or nothing before it, portOk stays false, so ":8787" is refused below.
    const uint port = colon > 0 ? hostPort.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? hostPort.left(colon) : QString();
    // The brackets only set the address apart from the port; "[::1]" becomes "::1", the form
    // setAddress takes.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // toUInt accepts more than 16 bits, so 70000 must be stopped here or the cast below would turn
    // it into 4464. Port 0 is allowed and leaves the choice to the system.
    if (!portOk || port > 65535 || !o.address.setAddress(host)) {
        *error = QStringLiteral("--listen wants an IP address and a port, e.g. 127.0.0.1:8787");
        return std::nullopt;
    }
    o.port = static_cast<quint16>(port);

    // The flag has no built-in default, so the per-user data directory of the platform is used
    // when it is absent.
    o.dataDir = p.isSet(dataDir)
                    ? p.value(dataDir)
                    : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kessmar-backend");
    // Must run before the flags are applied, or the file would overwrite them. readSecretsFile has
    // already filled *error.
    if (p.isSet(secretsFile) && !readSecretsFile(p.value(secretsFile), o, error))
        return std::nullopt;
    // The old flags still work (and win over the file), with a warning that they expose the secret.
    for (const auto &[option, target] : {std::pair{&hostPassword, &o.hostPassword}, std::pair{&apiKey, &o.apiKey},
                                         std::pair{&livekitSecret, &o.livekitApiSecret}}) {
        // Tests whether the flag was given, not whether it has text: an empty --api-key= replaces
        // the value from the file and then fails the check at the end.
        if (p.isSet(*option)) {
            *target = p.value(*option).toUtf8();
            // Keeps the flag's name, not its value, so the list can be printed.
            o.exposedSecretFlags.append(QStringLiteral("--") + option->names().constFirst());
        }
    }
    o.livekitUrl = p.value(livekitUrl);
    o.livekitApiKey = p.value(livekitKey);
    o.manifestPath = p.value(manifest);
    bool ttlOk = false;
    o.tokenTtlSeconds = p.value(ttl).toInt(&ttlOk);
    // Also refuses text that is no number or does not fit an int, since ttlOk is then false.
    if (!ttlOk || o.tokenTtlSeconds < 60) {
        *error = QStringLiteral("--token-ttl wants a number of seconds, at least 60");
        return std::nullopt;
    }
    // Time-outs in seconds (fractions allowed, so tests need not wait long).
    for (const auto &[option, target] : {std::pair{&headerTimeout, &o.limits.headerTimeoutMs},
                                         std::pair{&requestTimeout, &o.limits.requestTimeoutMs},
                                         std::pair{&idleTimeout, &o.limits.idleTimeoutMs},
                                         std::pair{&sweep, &o.sweepIntervalMs}}) {
        bool ok = false;
        // Rounded to whole milliseconds further down, not cut off: 1.005 times 1000 comes out just
        // under 1005 in floating point and would otherwise become 1004.
        const double value = p.value(*option).toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < 0.05 || value > 86400) {
            *error = QStringLiteral("--%1 wants a number of seconds between 0.05 and 86400")
                         .arg(option->names().constFirst());
            return std::nullopt;
        }
        *target = int(std::lround(value * 1000));
    }
    for (const auto &[option, target] : {std::pair{&perPeer, &o.limits.maxConnectionsPerPeer},
                                         std::pair{&maxConnections, &o.limits.maxConnections},
                                         std::pair{&meetingFiles, &o.meetingMaxFiles}}) {
        bool ok = false;
        *target = p.value(*option).toInt(&ok);
        // The field has been written by now, even with a bad value, but o is dropped on return.
        // Zero is refused, so it cannot be used to mean "no limit".
        if (!ok || *target < 1) {
            *error = QStringLiteral("--%1 wants a whole number, at least 1").arg(option->names().constFirst());
            return std::nullopt;
        }
    }
    // Handled apart from the loop above because this limit is 64 bits wide. It may be smaller than
    // maxFileBytes; BackendApi::bodyLimit then lets the space left in the meeting decide.
    bool bytesOk = false;
    o.meetingMaxBytes = p.value(meetingBytes).toLongLong(&bytesOk);
    if (!bytesOk || o.meetingMaxBytes < 1) {
        *error = QStringLiteral("--meeting-max-bytes wants a whole number of bytes, at least 1");
        return std::nullopt;
    }
    // Ties the server's general body limit to the file limit, the largest value
    // BackendApi::bodyLimit gives for an upload. No flag sets maxFileBytes, so it keeps its
    // built-in value.
    o.limits.maxBody = o.maxFileBytes;
    for (const auto &[value, name] : {std::pair{o.hostPassword.isEmpty(), "--host-password"},
                                      std::pair{o.apiKey.isEmpty(), "--api-key"},
                                      std::pair{o.livekitApiSecret.isEmpty(), "--livekit-api-secret"}}) {
        // value is true when the secret is empty. The name is given in both spellings: name + 2
        // skips the dashes, so "--api-key" also appears as "api-key=" for the file.
        if (value) {
            *error = QStringLiteral("%1 is required (and may not be empty), on the command line or as %2= in "
                                    "--secrets-file")
                         .arg(QLatin1String(name), QLatin1String(name + 2));
            return std::nullopt;
        }
    }
    return o;
}

} // namespace kv::tools
