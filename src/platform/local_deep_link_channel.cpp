#include "platform/local_deep_link_channel.h"
#include "core/config.h"
#include "core/invite_argument.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace kv {

namespace {
// A link is short; anything longer is not one of ours and is cut off.
constexpr qsizetype kMaxLine = 8192;
const QByteArray kReceipt = QByteArrayLiteral("ok\n");
} // namespace

LocalDeepLinkChannel::LocalDeepLinkChannel(QString publicSite, QString socketPath, QObject *parent)
    : DeepLinkChannel(parent)
    , m_publicSite(std::move(publicSite))
    , m_socketPath(std::move(socketPath))
    , m_lock(m_socketPath + QStringLiteral(".lock"))
{
    // A return to the foreground is when the hub looks for a pending link again.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                emit resumed();
        });
    }
}

LocalDeepLinkChannel::~LocalDeepLinkChannel()
{
    if (m_server)
        m_server->close();
}

QString LocalDeepLinkChannel::defaultSocketPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QLatin1Char('/') + QString::fromLatin1(kAppId) + QStringLiteral(".deeplink");
}

LocalDeepLinkChannel::Start LocalDeepLinkChannel::start(const QStringList &arguments)
{
    QString link;
    for (const QString &arg : arguments.mid(1)) {
        if (const auto found = inviteLinkFromArgument(arg, m_publicSite)) {
            link = *found;
            break;
        }
    }

    // Someone else may be starting at the same moment: whoever holds the lock listens,
    // the other keeps knocking for a short while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (handOver(m_socketPath, link, attempt == 0 ? 500 : 2000))
            return Start::HandedOver;
        if (m_lock.tryLock(0)) {
            if (!listen())
                break;
            if (!link.isEmpty())
                m_pending.append(link);
            return Start::Primary;
        }
        QThread::msleep(100);
    }
    if (!link.isEmpty())
        m_pending.append(link);
    return Start::Alone;
}

bool LocalDeepLinkChannel::handOver(const QString &socketPath, const QString &link, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < kReceipt.size() && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    socket.disconnectFromServer();
    return answer.startsWith(kReceipt);
}

bool LocalDeepLinkChannel::listen()
{
    m_server = std::make_unique<QLocalServer>();
    // Only this user may hand us links.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &LocalDeepLinkChannel::onConnection);
    return true;
}

void LocalDeepLinkChannel::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine + 1);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            onLine(socket, line);
        });
    }
}

void LocalDeepLinkChannel::onLine(QLocalSocket *socket, const QByteArray &line)
{
    socket->write(kReceipt);
    socket->flush();
    socket->disconnectFromServer();
    const auto link = inviteLinkFromArgument(QString::fromUtf8(line.trimmed()), m_publicSite);
    if (link)
        offer(*link);
    else
        emit raiseRequested();
}

void LocalDeepLinkChannel::offer(const QString &link)
{
    m_pending.append(link);
    emit raiseRequested();
    // Also when the window is already in front: the hub must look now.
    emit resumed();
}

QCoro::Task<std::optional<QString>> LocalDeepLinkChannel::getPendingLink()
{
    if (m_pending.isEmpty())
        co_return std::nullopt;
    co_return m_pending.takeFirst();
}

} // namespace kv
