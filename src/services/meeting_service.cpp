/*
 * Sends three kinds of meeting request to one backend script and returns the JSON object that came
 * back, or nothing. meetRequest builds the address, httpExchange does the transfer under the
 * service's time limit, and parseJsonObjectBody turns the body into an object. info and create
 * also insist on status 200 and a true "ok", while token passes refusals on. create alone adds to
 * the reply, using a key generated here.
 */
#include "services/meeting_service.h"

#include "core/backend_replies.h"
#include "core/body_text.h"
#include "core/meeting_links.h"
#include "core/uri_component.h"
#include "services/http_exchange.h"

#include <QUrl>

namespace kv {

namespace {

QNetworkRequest meetRequest(const Config &config, const QString &query)
{
    // The query is already percent-encoded; StrictMode keeps QUrl from rewriting it.
    return QNetworkRequest(QUrl(config.apiBaseUrl + QStringLiteral("/api/meet.php") + query, QUrl::StrictMode));
}

} // namespace

MeetingService::MeetingService(QNetworkAccessManager *network, Config config, std::chrono::milliseconds timeout)
    : m_network(network), m_config(std::move(config)), m_timeout(timeout)
{
}

QCoro::Task<std::optional<QJsonObject>> MeetingService::token(QString code, QString displayName)
{
    const HttpOutcome reply = co_await httpExchange(
        m_network,
        meetRequest(m_config, QStringLiteral("?action=token&code=") + encodeUriComponent(code)
                                  + QStringLiteral("&name=") + encodeUriComponent(displayName)),
        "GET", {}, m_timeout);
    // A refusal comes back with any status; the caller shows its "error" and "message".
    if (!reply.replied)
        co_return std::nullopt;
    co_return parseJsonObjectBody(reply.body, reply.contentType);
}

QCoro::Task<std::optional<QJsonObject>> MeetingService::info(QString code)
{
    const HttpOutcome reply = co_await httpExchange(
        m_network, meetRequest(m_config, QStringLiteral("?action=info&code=") + encodeUriComponent(code)), "GET", {},
        m_timeout);
    if (!reply.replied || reply.status != 200)
        co_return std::nullopt;
    std::optional<QJsonObject> object = parseJsonObjectBody(reply.body, reply.contentType);
    // A reply with status 200 can still be a refusal, so "ok" decides.
    if (!object || !isOkTrue(*object))
        co_return std::nullopt;
    co_return object;
}

QCoro::Task<std::optional<QJsonObject>> MeetingService::create(QString title, QString hostPassword, int durationMin,
                                                               qint64 startTs)
{
    // The key exists before the request, whatever comes of it; it never leaves this machine.
    const QString key = genKey();
    QString query = QStringLiteral("?action=create&e2ee=1&title=") + encodeUriComponent(title);
    // Without a start time the duration is not sent either: startTs 0 with durationMin 30 adds
    // nothing to the query.
    if (startTs > 0)
        query += QStringLiteral("&start_ts=") + QString::number(startTs) + QStringLiteral("&duration_min=")
                 + QString::number(durationMin);
    QNetworkRequest request = meetRequest(m_config, query);
    request.setRawHeader("X-Host-Secret", hostPassword.toUtf8());

    // The POST body is empty: the parameters travel in the query and the password in the header.
    const HttpOutcome reply = co_await httpExchange(m_network, request, "POST", {}, m_timeout);
    if (!reply.replied || reply.status != 200)
        co_return std::nullopt;
    std::optional<QJsonObject> object = parseJsonObjectBody(reply.body, reply.contentType);
    if (!object || !isOkTrue(*object))
        co_return std::nullopt;
    // publicSite is read after the wait, so the service must stay alive until the task ends. The
    // key joins the reply only here, once the backend has confirmed the meeting.
    co_return completedCreateReply(std::move(*object), key, m_config.publicSite);
}

} // namespace kv
