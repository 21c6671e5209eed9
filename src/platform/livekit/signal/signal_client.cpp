/*
 * Talks to a LiveKit server over one WebSocket, a protobuf message per binary frame, and can ask
 * over HTTP why a connection was refused. The URL builders start from a cleaned base address;
 * open() takes the result and reports the socket's life through signals. Requests go out only
 * while m_open is set, between the connected signal and the loss of the socket. Once startPing()
 * runs, each readable message resets the silence clock that the ping timer checks. The HTTP check
 * needs no open socket and is cancelled separately.
 */
#include "platform/livekit/signal/signal_client.h"

#include "core/version_info.h"
#include "platform/livekit/livekit_log.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QWebSocket>

namespace kv::room::lk {
namespace {

constexpr int kProtocolVersion = 17;
constexpr qint64 kMaxValidationBody = 16 * 1024;

} // namespace

SignalClient::SignalClient(QObject *parent)
    : QObject(parent)
{
    m_pingTimer.callOnTimeout(this, &SignalClient::onPingTimer);
}

SignalClient::~SignalClient()
{
    // Both run while the members still exist; abort() disconnects the socket first, so destruction
    // emits no closed().
    cancelValidation();
    abort();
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

void SignalClient::open(const QUrl &url)
{
    // A previous socket goes silently: its closed() is not emitted, and the cleared flag lets the
    // new one report its own end.
    abort();
    m_closedReported = false;
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(m_socket.get(), &QWebSocket::connected, this, [this] {
        // Set before opened() is emitted, so that a slot can already send.
        m_open = true;
        m_sinceLastMessage.restart();
        qCDebug(lcLkSignal) << "signal socket open";
        emit opened();
    });
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinary);
    // One failure can raise both error and disconnected; the flag makes that a single closed(). It
    // is set before the emit because a slot may call open(), which clears it for the next socket.
    auto gone = [this] {
        m_open = false;
        m_pingTimer.stop();
        if (!m_closedReported) {
            m_closedReported = true;
            qCDebug(lcLkSignal) << "signal socket closed";
            emit closed();
        }
    };
    connect(m_socket.get(), &QWebSocket::disconnected, this, gone);
    connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, gone);
    qCDebug(lcLkSignal) << "signal socket opening";
    m_socket->open(url); // the URL carries the token: never logged
}

// Orderly end: closed() still follows once the socket disconnects, unlike after abort().
void SignalClient::close()
{
    m_pingTimer.stop();
    if (m_socket)
        m_socket->close();
}

void SignalClient::abort()
{
    m_pingTimer.stop();
    m_open = false;
    if (m_socket) {
        // Must precede the socket's abort, whose disconnected signal would otherwise be reported
        // as closed().
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater(); // we may be inside one of its signals
    }
}

void SignalClient::send(const lkproto::SignalRequest &request)
{
    // Nothing is queued: a request made while the socket is not open is dropped without notice.
    if (!m_socket || !m_open)
        return;
    const std::string bytes = request.SerializeAsString();
    qCDebug(lcLkSignal) << "send request case" << int(request.message_case()) << bytes.size() << "bytes";
    m_socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void SignalClient::onBinary(const QByteArray &bytes)
{
    lkproto::SignalResponse response;
    if (!response.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        qCDebug(lcLkSignal) << "unreadable signal message dropped," << bytes.size() << "bytes";
        return;
    }
    // Any readable message proves the server alive, not just a ping answer; an unreadable one
    // returned above and does not count.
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

// Gives a displayable reason, or an empty string when cancelled or when the client is gone.
// Parameters are taken by value because they must outlive the suspension.
QCoro::Task<QString> SignalClient::refusalReason(QString serverUrl, QString token, std::chrono::milliseconds limit)
{
    QUrl validate = baseUrl(serverUrl);
    validate.setScheme(validate.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    validate.setPath(validate.path() + QStringLiteral("/rtc/validate"));
    validate.setQuery(QUrlQuery{{QStringLiteral("access_token"), token}});
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(validate);
    request.setTransferTimeout(int(limit.count()));
    // The client may be destroyed during the wait, so members are touched afterwards only once
    // this is checked.
    QPointer<SignalClient> self(this);
    m_refusalStatus = 0;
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
    // No HTTP status means no answer arrived, so the network error is the reason.
    if (status == 0)
        co_return QStringLiteral("server niet bereikbaar (%1)").arg(reply->errorString());
    QString body = *tooLarge ? QString() : QString::fromUtf8(reply->read(2000)).trimmed();
    // The server may echo the token, which must not reach the text. Replacing an empty string
    // would insert the mark between all characters.
    if (!token.isEmpty())
        body.replace(token, QStringLiteral("…"));
    // The check accepted what the socket did not, so there is no specific reason to give.
    if (status == 200)
        co_return QStringLiteral("de server weigerde de verbinding");
    // The body goes in last, so a "%1" inside it stays literal. Status 401 with "expired" ends in
    // "(HTTP 401): expired"; after a cut-off nothing follows the colon.
    co_return QStringLiteral("toegang geweigerd (HTTP %1): %2").arg(status).arg(body);
}

} // namespace kv::room::lk
