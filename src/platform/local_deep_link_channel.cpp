#include "platform/local_deep_link_channel.h"
#include "core/config.h"
#include "core/invite_argument.h"
#include "core/redact.h"
#include "platform/platform_log.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {
// A link is short; anything longer is not one of ours and is cut off.
constexpr qsizetype kMaxLine = kMaxInviteLinkBytes + 1;
const QByteArray kReceipt = QByteArrayLiteral("ok\n");
// What a second start sends when its link was refused, so the running window can say so.
const QString kRefusalLine = QStringLiteral("!refused");

// Links carry meeting keys: they go only to, and come only from, this user's processes.
bool peerIsThisUser(QLocalSocket &socket)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    const auto fd = int(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred
           && cred.uid == ::geteuid();
}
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
    // Only the runtime folder, which is this user's alone; never a shared one.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return {};
    return dir + QLatin1Char('/') + QString::fromLatin1(kAppId) + QStringLiteral(".deeplink");
}

LocalDeepLinkChannel::Start LocalDeepLinkChannel::start(const QStringList &arguments)
{
    const StartRequest request = startRequestFrom(arguments, m_publicSite);
    const QString line = request.refused ? kRefusalLine : request.link.value_or(QString());
    const auto keep = [this, &request] {
        if (request.refused)
            refuse();
        else if (request.link)
            m_pending.append(*request.link);
    };

    if (m_socketPath.isEmpty()) {
        qCDebug(lcDeepLink) << "no private runtime folder: running alone";
        keep();
        return Start::Alone;
    }
    // Someone else may be starting at the same moment: whoever holds the lock listens,
    // the other keeps knocking for a short while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (handOver(m_socketPath, line, attempt == 0 ? 500 : 2000)) {
            qCDebug(lcDeepLink) << "handed over to the running instance:" << redactedLink(line);
            return Start::HandedOver;
        }
        if (m_lock.tryLock(0)) {
            if (!listen())
                break;
            keep();
            return Start::Primary;
        }
        QThread::msleep(100);
    }
    keep();
    return Start::Alone;
}

bool LocalDeepLinkChannel::handOver(const QString &socketPath, const QString &link, int timeoutMs)
{
    const QByteArray line = link.toUtf8() + '\n';
    if (line.size() > kMaxLine)
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsThisUser(socket)) {
        qCDebug(lcDeepLink) << "the socket belongs to another user; nothing handed over";
        return false;
    }
    socket.write(line);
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
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) {
                    socket->abort();
                    refuse();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine + 1);
            if (!line.endsWith('\n')) {
                socket->abort();
                refuse();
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
    const QString text = QString::fromUtf8(line.trimmed());
    const auto link = inviteLinkFromArgument(text, m_publicSite);
    if (link) {
        qCDebug(lcDeepLink) << "link received:" << redactedLink(*link);
        offer(*link);
        return;
    }
    emit raiseRequested();
    // "" only brings the window forward; anything else was meant as a link and is refused.
    if (!text.isEmpty())
        refuse();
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
