/*
 * Runs the backend as a child process and hands tests its address on loopback. start() makes a new
 * temporary directory and launch() does the rest: it writes the secrets, spawns the process, reads
 * the chosen port from its output and probes it over TCP. restart() goes through launch() again
 * with the old directory and port. stop() ends the process but keeps the directory, so the log and
 * the stored data can still be read afterwards.
 */
#include "backend_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

namespace kv::test {

BackendProcess::BackendProcess() = default;

// Stopping before the members are destroyed lets the backend exit while its data directory still
// exists.
BackendProcess::~BackendProcess() { stop(); }

QString BackendProcess::binaryPath()
{
    // The environment variable wins over the path compiled in; an empty value counts as unset.
    const QByteArray dir = qgetenv("KV_BINARY_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir) + QStringLiteral("/tools/backend/kessmar-backend");
#ifdef KV_BACKEND_BINARY
    return QStringLiteral(KV_BACKEND_BINARY);
#else
    // With no path at all, launch() fails at waitForStarted().
    return {};
#endif
}

QString BackendProcess::dataDir() const { return m_dir ? m_dir->filePath(QStringLiteral("data")) : QString(); }

QString BackendProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

Config BackendProcess::config() const
{
    Config c = Config::fromBuild();
    c.apiBaseUrl = baseUrl();
    c.publicSite = baseUrl();
    c.livekitUrl = m_options.livekitUrl;
    c.apiKey = m_options.apiKey;
    return c;
}

void BackendProcess::setManifestText(const QByteArray &text)
{
    // Needs the directory that start() creates, so call it after start() or pass the manifest in
    // Options.
    QFile file(m_dir->filePath(QStringLiteral("manifest.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

void BackendProcess::setManifest(const QJsonObject &manifest) { setManifestText(QJsonDocument(manifest).toJson()); }

QByteArray BackendProcess::log() const
{
    QFile file(m_dir ? m_dir->filePath(QStringLiteral("backend.log")) : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool BackendProcess::start(Options options)
{
    // The old backend must be gone before m_dir is replaced below, since that deletes the
    // directory it works in.
    stop();
    m_options = std::move(options);
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    // Written before the launch, so the manifest is there from the first request on.
    if (m_options.manifest)
        setManifest(*m_options.manifest);
    // Port 0 lets the system pick a free port, so test programs can run side by side.
    return launch(0);
}

bool BackendProcess::restart()
{
    if (!m_dir)
        return false;
    // The same port keeps a baseUrl() that clients already hold valid.
    const quint16 port = m_port;
    stop();
    return launch(port);
}

QString BackendProcess::secretsFile() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("secrets")) : QString();
}

bool BackendProcess::writeSecretsFile(const QString &path, const QString &hostPassword, const QString &apiKey,
                                      const QString &livekitApiSecret)
{
    QFile file(path);
    // Created readable by its owner alone, as the backend demands.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray text = "host-password=" + hostPassword.toUtf8() + "\napi-key=" + apiKey.toUtf8()
                            + "\nlivekit-api-secret=" + livekitApiSecret.toUtf8() + '\n';
    // The permissions given to open() count when the file is created. After a restart the file
    // already exists, so they are set again here.
    return file.write(text) == text.size() && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool BackendProcess::launch(quint16 port)
{
    // The secrets go in a file of the test's own, never on the command line (ps shows those).
    if (!writeSecretsFile(secretsFile(), m_options.hostPassword, m_options.apiKey, m_options.livekitApiSecret))
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(binaryPath());
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                     QStringLiteral("--data-dir"), dataDir(),
                     QStringLiteral("--secrets-file"), secretsFile(),
                     QStringLiteral("--livekit-url"), m_options.livekitUrl,
                     QStringLiteral("--livekit-api-key"), m_options.livekitApiKey,
                     QStringLiteral("--manifest"), m_dir->filePath(QStringLiteral("manifest.json"))};
    m_process->setArguments(args + m_options.extraArguments);
    // Appending keeps the lines from before a restart in log().
    m_process->setStandardErrorFile(m_dir->filePath(QStringLiteral("backend.log")), QIODevice::Append);
    m_process->start();
    if (!m_process->waitForStarted(5000))
        return false;

    // The first line on stdout names the port ("listening on http://127.0.0.1:PORT").
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    // One read may bring half a line, so output is collected until a newline, the 10-second limit
    // or the end of the process.
    while (!out.contains('\n') && !deadline.hasExpired() && m_process->state() == QProcess::Running)
        if (m_process->waitForReadyRead(int(deadline.remainingTime())))
            out += m_process->readAllStandardOutput();
    const auto match = listening.match(QString::fromUtf8(out));
    if (!match.hasMatch()) {
        // Ends a child that runs but never named its port, so a failed start leaves no process
        // behind.
        stop();
        return false;
    }
    m_port = static_cast<quint16>(match.captured(1).toUInt());

    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    return probe.waitForConnected(5000);
}

void BackendProcess::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    // The backend gets 5 seconds to shut down by itself before it is killed.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_process.reset();
}

} // namespace kv::test
