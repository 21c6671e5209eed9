#include "platform/livekit/signal/signal_client.h"

#include "core/version_info.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/signal/signal_socket.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QThread>
#include <QUrlQuery>

namespace kv::room::lk {
namespace {

constexpr int kProtocolVersion = 17;
constexpr qint64 kMaxValidationBody = 16 * 1024;

} // namespace

bool SignalOutbox::send(const lkproto::SignalRequest &request)
{
    // The socket cannot be retired meanwhile: that clears the pointer under the same lock
    // before it tells the socket to go.
    std::lock_guard lock(m_mutex);
    if (!m_socket)
        return false;
    const std::string bytes = request.SerializeAsString();
    qCDebug(lcLkSignal) << "send request case" << int(request.message_case()) << bytes.size() << "bytes";
    QMetaObject::invokeMethod(m_socket, [socket = m_socket, data = QByteArray(bytes.data(), qsizetype(bytes.size()))] {
        socket->send(data);
    }, Qt::QueuedConnection);
    return true;
}

void SignalOutbox::attach(SignalSocket *socket)
{
    std::lock_guard lock(m_mutex);
    m_socket = socket;
}

SignalClient::SignalClient(QObject *parent)
    : QObject(parent)
{
    m_pingTimer.callOnTimeout(this, &SignalClient::onPingTimer);
}

SignalClient::~SignalClient()
{
    cancelValidation();
    abort();
    // Each socket thread ends as soon as it has aborted its socket.
    for (const QPointer<QThread> &thread : std::as_const(m_retiredThreads)) {
        if (thread)
            thread->wait();
    }
}

QUrl SignalClient::baseUrl(const QString &serverUrl)
{
    QUrl url(serverUrl.trimmed());
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    // Trailing slashes go because callers append their own path: "/a//" becomes "/a", then
    // "/a/rtc"; a bare "/" becomes empty.
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl SignalClient::joinUrl(const QUrl &base, const QString &token, bool adaptiveStream)
{
    QUrl url = base;
    url.setPath(base.path() + QStringLiteral("/rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), kv::runningVersion().versionText);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    if (adaptiveStream)
        query.addQueryItem(QStringLiteral("adaptive_stream"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

QUrl SignalClient::resumeUrl(const QUrl &base, const QString &token, bool adaptiveStream,
                             const QString &participantSid, int reconnectReason)
{
    QUrl url = joinUrl(base, token, adaptiveStream);
    // Parses the join query back and adds to it, so a resume carries the same parameters as a
    // join.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sid"), participantSid);
    query.addQueryItem(QStringLiteral("reconnect_reason"), QString::number(reconnectReason));
    url.setQuery(query);
    return url;
}

lkproto::JoinRequest SignalClient::joinRequest(bool adaptiveStream)
{
    lkproto::JoinRequest request;
    auto *client = request.mutable_client_info();
    client->set_sdk(lkproto::ClientInfo::CPP);
    client->set_version(kv::runningVersion().versionText.toStdString());
    client->set_protocol(kProtocolVersion);
    client->set_os("linux");
    request.mutable_connection_settings()->set_auto_subscribe(true);
    request.mutable_connection_settings()->set_adaptive_stream(adaptiveStream);
    return request;
}

QUrl SignalClient::singlePcUrl(const QUrl &base, const QString &path, const QString &token,
                               const lkproto::JoinRequest &request)
{
    lkproto::WrappedJoinRequest wrapped;
    wrapped.set_compression(lkproto::WrappedJoinRequest::NONE);
    wrapped.set_join_request(request.SerializeAsString());
    const std::string bytes = wrapped.SerializeAsString();
    // The server reads padded base64url; '=' is escaped so that no query parser splits on it.
    const QByteArray encoded =
        QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64(QByteArray::Base64UrlEncoding);
    QUrl url = base;
    url.setPath(base.path() + path);
    url.setQuery(QStringLiteral("access_token=%1&join_request=%2")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(token)),
                          QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(encoded)))),
                 QUrl::StrictMode);
    return url;
}

void SignalClient::open(const QUrl &url)
{
    abort();
    m_closedReported = false;
    const quint64 generation = ++m_generation;
    m_socketThread = new QThread;
    m_socketThread->setObjectName(QStringLiteral("kv-signal"));
    m_socket = new SignalSocket(generation, kMaxMessageBytes);
    m_socket->moveToThread(m_socketThread);
    // The socket goes with its thread, on that thread; the thread object on ours.
    connect(m_socketThread, &QThread::finished, m_socket, &QObject::deleteLater);
    connect(m_socketThread, &QThread::finished, m_socketThread, &QObject::deleteLater);
    connect(m_socket, &SignalSocket::opened, this, &SignalClient::onOpened);
    connect(m_socket, &SignalSocket::received, this, &SignalClient::onBinary);
    connect(m_socket, &SignalSocket::gone, this, &SignalClient::onGone);
    m_socketThread->start();
    qCDebug(lcLkSignal) << "signal socket opening";
    // The URL carries the token: never logged.
    QMetaObject::invokeMethod(m_socket, [socket = m_socket, url] { socket->open(url); }, Qt::QueuedConnection);
}

void SignalClient::onOpened(quint64 generation)
{
    if (generation != m_generation || !m_socket)
        return;
    m_open = true;
    m_outbox->attach(m_socket);
    m_sinceLastMessage.restart();
    qCDebug(lcLkSignal) << "signal socket open";
    emit opened();
}

void SignalClient::onGone(quint64 generation)
{
    if (generation != m_generation || !m_socket)
        return;
    m_open = false;
    m_outbox->attach(nullptr);
    m_pingTimer.stop();
    if (!m_closedReported) {
        m_closedReported = true;
        qCDebug(lcLkSignal) << "signal socket closed";
        emit closed();
    }
}

void SignalClient::close()
{
    m_pingTimer.stop();
    if (m_socket)
        QMetaObject::invokeMethod(m_socket, [socket = m_socket] { socket->close(); }, Qt::QueuedConnection);
}

void SignalClient::abort()
{
    m_pingTimer.stop();
    m_open = false;
    retireSocket();
}

// Reports of the old socket still on their way carry its generation and are dropped.
void SignalClient::retireSocket()
{
    ++m_generation;
    m_outbox->attach(nullptr);
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    QThread *thread = m_socketThread;
    QMetaObject::invokeMethod(m_socket, [socket = m_socket, thread] {
        socket->abort();
        thread->quit();
    }, Qt::QueuedConnection);
    m_retiredThreads.removeAll(nullptr);
    m_retiredThreads.append(thread);
    m_socket = nullptr;
    m_socketThread = nullptr;
}

void SignalClient::send(const lkproto::SignalRequest &request)
{
    // The outbox holds the socket exactly while it is open.
    m_outbox->send(request);
}

void SignalClient::onBinary(quint64 generation, const QByteArray &bytes)
{
    if (generation != m_generation || !m_socket)
        return;
    lkproto::SignalResponse response;
    if (!response.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        qCDebug(lcLkSignal) << "unreadable signal message dropped," << bytes.size() << "bytes";
        return;
    }
    m_sinceLastMessage.restart();
    qCDebug(lcLkSignal) << "received response case" << int(response.message_case());
    emit message(response);
}

void SignalClient::startPing(std::chrono::milliseconds interval, std::chrono::milliseconds timeout)
{
    m_pingTimeout = timeout;
    // Silence from before this call does not count against the timeout.
    m_sinceLastMessage.restart();
    m_pingTimer.start(interval);
}

void SignalClient::onPingTimer()
{
    // Checked only on a tick, so detection can lag by up to an interval: with 10 s pings and a 15
    // s timeout, silence from the start passes at 10 s and is reported at 20 s.
    if (m_sinceLastMessage.isValid() && std::chrono::milliseconds(m_sinceLastMessage.elapsed()) > m_pingTimeout) {
        // Stopped first, so silence is reported once; the socket stays open, and closing it is
        // left to the receiver.
        m_pingTimer.stop();
        qCDebug(lcLkSignal) << "server silent for" << m_sinceLastMessage.elapsed() << "ms";
        emit unresponsive();
        return;
    }
    lkproto::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
    send(ping);
}

void SignalClient::cancelValidation()
{
    if (m_validation)
        m_validation->abort(); // its awaiting coroutine resumes and sees the cancellation
}

QCoro::Task<QString> SignalClient::refusalReason(QUrl socketUrl, QString token, std::chrono::milliseconds limit)
{
    QUrl validate = socketUrl;
    validate.setScheme(validate.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    validate.setPath(validate.path() + QStringLiteral("/validate"));
    validate.setFragment(QString());
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(validate);
    request.setTransferTimeout(int(limit.count()));
    QPointer<SignalClient> self(this);
    m_refusalStatus = 0;
    m_pathMissing = false;
    QPointer<QNetworkReply> reply = m_network->get(request);
    m_validation = reply;
    // The reply may still be inside its own signal (abort) when we resume: it goes later.
    auto later = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    // The reason is a line of text: a large answer is cut off, not read.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [r = reply.data(), tooLarge](qint64 received, qint64) {
        if (received > kMaxValidationBody && !*tooLarge) {
            *tooLarge = true;
            r->abort();
        }
    });
    co_await reply.data();
    if (!self || !reply || (reply->error() == QNetworkReply::OperationCanceledError && !*tooLarge))
        co_return QString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_refusalStatus = status;
    if (status == 0)
        co_return QStringLiteral("server niet bereikbaar (%1)").arg(reply->errorString());
    QString body = *tooLarge ? QString() : QString::fromUtf8(reply->read(2000)).trimmed();
    // A 404 names a room that does not exist, or a path this server does not have.
    m_pathMissing = status == 404 && !body.contains(QLatin1String("room does not exist"));
    if (!token.isEmpty())
        body.replace(token, QStringLiteral("…"));
    if (status == 200)
        co_return QStringLiteral("de server weigerde de verbinding");
    co_return QStringLiteral("toegang geweigerd (HTTP %1): %2").arg(status).arg(body);
}

} // namespace kv::room::lk
