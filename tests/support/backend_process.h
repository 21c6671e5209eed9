#pragma once
#include "core/config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace kv::test {

// Runs the reference Meeting backend (kessmar-backend) on a free loopback port with a
// temporary data directory, for integration tests. Link kv_backend_process to use it; that
// also builds the backend.
class BackendProcess {
public:
    struct Options {
        QString hostPassword = QStringLiteral("host-geheim");
        QString apiKey = QStringLiteral("kv-test-00001"); // X-API-Key of the token service
        QString livekitUrl = QStringLiteral("ws://127.0.0.1:7880");
        QString livekitApiKey = QStringLiteral("devkey");
        QString livekitApiSecret = QStringLiteral("secret");
        std::optional<QJsonObject> manifest; // served as /quentachat/vergader-version.json
        // Appended to the command line, e.g. shorter time-outs ("--header-timeout", "0.5").
        QStringList extraArguments;
    };

    BackendProcess();
    ~BackendProcess(); // stops the backend; the data directory goes with the object

    // Starts and waits until the backend answers. False (see log()) when it did not come up.
    bool start(Options options);
    bool start() { return start(Options{}); }
    // Stops and starts again on the same port and data directory: what was stored must still
    // be there.
    bool restart();
    void stop();

    QString baseUrl() const; // http://127.0.0.1:<port>
    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString dataDir() const;
    const Options &options() const { return m_options; }
    // Loopback configuration for clients: API base URL and Public meeting site are the
    // backend, plus the LiveKit URL and API key it was started with.
    Config config() const;

    // Replaces the served manifest; the backend reads it on every request.
    void setManifest(const QJsonObject &manifest);
    void setManifestText(const QByteArray &text);

    // Everything the backend wrote to stderr so far (one line per request).
    QByteArray log() const;

    // The --secrets-file the backend was started with (mode 600, in the temporary directory).
    QString secretsFile() const;
    // Writes a secrets file as the backend reads it, readable by its owner only.
    static bool writeSecretsFile(const QString &path, const QString &hostPassword, const QString &apiKey,
                                 const QString &livekitApiSecret);

    static QString binaryPath();

private:
    bool launch(quint16 port);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

} // namespace kv::test
