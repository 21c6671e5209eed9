#pragma once
#include "platform/deep_link_channel.h"

#include <QLockFile>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kv {

// Our native host's side of the "/deeplink" channel on the desktop: the program takes an
// invitation link as its start argument (an https link, or a kessmar-vergaderen: link from
// the desktop's scheme handler) and runs once per user. A second start hands its link to
// the running instance over a local socket and ends; the running instance keeps the link
// until the hub asks for it, comes forward and reports a return to the foreground.
class LocalDeepLinkChannel : public DeepLinkChannel {
    Q_OBJECT
public:
    enum class Start {
        Primary,    // this instance runs; any link from the arguments is pending
        HandedOver, // another instance took the link; this one should end now
        Alone,      // no private single-instance socket could be set up; this instance runs anyway
    };

    explicit LocalDeepLinkChannel(QString publicSite, QString socketPath = defaultSocketPath(),
                                  QObject *parent = nullptr);
    ~LocalDeepLinkChannel() override;

    // Per user, in the runtime directory; "" when there is none (then every start runs alone).
    static QString defaultSocketPath();

    // Reads the start arguments (the first is the program) and settles who runs. A malformed
    // or over-long link is not handed on: the running window (or this one) says it was refused.
    Start start(const QStringList &arguments);

    // Sends a link ("" = only come forward) to the instance at socketPath and waits for its
    // receipt. Blocking; runs before the event loop. False when no instance of this user
    // answered (a socket served by another user gets nothing) or the link is over-long.
    static bool handOver(const QString &socketPath, const QString &link, int timeoutMs = 2000);

    // A link not handed out before (oldest first), or nothing.
    QCoro::Task<std::optional<QString>> getPendingLink() override;

    // Keeps a link for the hub and tells it, as a return to the foreground.
    void offer(const QString &link);

signals:
    // Bring the window forward.
    void raiseRequested();

private:
    bool listen();
    void onConnection();
    void onLine(QLocalSocket *socket, const QByteArray &line);

    QString m_publicSite;
    QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QStringList m_pending;
};

} // namespace kv
