#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <chrono>

class QNetworkAccessManager;

namespace kv {

// What came back from one HTTP exchange.
struct HttpOutcome {
    bool replied = false;   // a complete response arrived in time (any status)
    int status = 0;         // HTTP status when replied
    QByteArray contentType; // the Content-Type header as sent
    QByteArray body;
};

// Sends one request and waits for the complete response, body included, for at most
// `limit` in total (not an inactivity timer). At the limit the request is abandoned and the
// outcome is "not replied". No cookies are sent or kept: the callers stay stateless.
QCoro::Task<HttpOutcome> httpExchange(QNetworkAccessManager *network, QNetworkRequest request, QByteArray verb,
                                      QByteArray body, std::chrono::milliseconds limit);

} // namespace kv
