#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace kv {

// What came back from one HTTP exchange.
struct HttpOutcome {
    bool replied = false;   // a complete response arrived in time (any status)
    int status = 0;         // HTTP status when replied
    QByteArray contentType; // the Content-Type header as sent
    QByteArray body;
};

// The largest body of a JSON reply (token, info, create, manifest, file_put); real ones are a
// few hundred bytes.
inline constexpr qint64 kMaxJsonReplyBytes = 64 * 1024;

// Sends one request and waits for the complete response, body included, for at most
// `limit` in total (not an inactivity timer). At the limit the request is abandoned and the
// outcome is "not replied"; so is a response whose body (announced or received) grows past
// `maxBody` bytes, abandoned as soon as that shows. No cookies are sent or kept: the callers
// stay stateless.
// `progress` hears how much of the request body went out and how much of the response came
// in (done, total; total is -1 while unknown), for callers that show it.
struct TransferProgress {
    std::function<void(qint64 done, qint64 total)> sent;
    std::function<void(qint64 done, qint64 total)> received;
};
QCoro::Task<HttpOutcome> httpExchange(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                                      QByteArray body, std::chrono::milliseconds limit,
                                      TransferProgress progress = {}, qint64 maxBody = kMaxJsonReplyBytes);

} // namespace kv
