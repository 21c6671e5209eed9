#include "services/http_exchange.h"
#include "services/services_log.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

namespace kv {

namespace {

// A transport failure (connection refused or reset, TLS, our own abort) or a response that
// broke the protocol leaves no usable reply. Any other error code is Qt's name for the HTTP
// status of a complete response (400 ProtocolInvalidOperation, 403 ContentAccessDenied,
// 407 ProxyAuthenticationRequired, 500 InternalServerError, ...).
bool carriesResponse(QNetworkReply::NetworkError e)
{
    return !(e > QNetworkReply::NoError && e < QNetworkReply::ProxyConnectionRefusedError)
           && e != QNetworkReply::ProxyConnectionRefusedError && e != QNetworkReply::ProxyConnectionClosedError
           && e != QNetworkReply::ProxyNotFoundError && e != QNetworkReply::ProxyTimeoutError
           && e != QNetworkReply::ProtocolFailure && e != QNetworkReply::ProtocolUnknownError;
}

} // namespace

QCoro::Task<HttpOutcome> httpExchange(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                                      QByteArray body, std::chrono::milliseconds limit, TransferProgress progress,
                                      qint64 maxBody)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        body.isEmpty() && verb == "GET" ? network->get(request) : network->sendCustomRequest(request, verb, body),
        [](QNetworkReply *r) { r->deleteLater(); });

    if (progress.sent)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), progress.sent);
    if (progress.received)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), progress.received);

    // A body past its limit is abandoned at once, before it is all in memory.
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&tooLarge, maxBody, r = reply.get()](qint64 received, qint64 total) {
                         if (!tooLarge && (received > maxBody || total > maxBody)) {
                             tooLarge = true;
                             r->abort();
                         }
                     });

    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    limitTimer.start(limit);
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    limitTimer.stop();

    HttpOutcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The path only: queries and headers may carry names and the host password.
    const QString path = request.url().path();
    if (timedOut || tooLarge || !status.isValid() || !carriesResponse(reply->error())) {
        qCDebug(lcBackend) << verb << path << (timedOut ? "timed out" : tooLarge ? "reply too large" : "failed")
                           << reply->error();
        co_return outcome;
    }
    outcome.replied = true;
    outcome.status = status.toInt();
    outcome.contentType = reply->rawHeader("Content-Type");
    outcome.body = reply->readAll();
    qCDebug(lcBackend) << verb << path << "status" << outcome.status << outcome.body.size() << "bytes";
    if (outcome.body.size() > maxBody)
        co_return HttpOutcome{};
    co_return outcome;
}

} // namespace kv
