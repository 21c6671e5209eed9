/*
 * Uploads and downloads one file blob per call through httpExchange and sorts what came back into
 * a result value. Both calls build a URL from the configured base address, wait for the exchange,
 * then check in a fixed order: a reply at all, status 200 and, for an upload, a JSON object body.
 * Each result starts out as NoReply, so the first early return hands it back as it is.
 */
#include "services/file_store_client.h"

#include "core/body_text.h"
#include "core/shared_file.h"
#include "core/uri_component.h"
#include "services/http_exchange.h"

#include <QUrl>

namespace kv {

// The outcome is tested first because reply stays empty for the other outcomes.
bool FilePutResult::accepted() const { return outcome == Outcome::Replied && isOkTrue(reply); }

FileStoreClient::FileStoreClient(QNetworkAccessManager *network, Config config, std::chrono::milliseconds timeout)
    : m_network(network), m_config(std::move(config)), m_timeout(timeout)
{
}

QCoro::Task<FilePutResult> FileStoreClient::put(QString code, QByteArray blob, Progress progress)
{
    QNetworkRequest request(QUrl(m_config.apiBaseUrl + QStringLiteral("/api/meet.php?action=file_put&code=")
                                     + encodeUriComponent(code),
                                 QUrl::StrictMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    TransferProgress sent{std::move(progress), {}};
    // No size limit is passed, so the 64 KiB default applies; it bounds the answer, not the
    // uploaded blob.
    const HttpOutcome reply =
        co_await httpExchange(m_network, request, "POST", std::move(blob), m_timeout, std::move(sent));

    FilePutResult result;
    result.status = reply.status;
    if (!reply.replied)
        co_return result;
    if (reply.status != 200) {
        result.outcome = FilePutResult::Outcome::BadStatus;
        co_return result;
    }
    const std::optional<QJsonObject> object = parseJsonObjectBody(reply.body, reply.contentType);
    if (!object) {
        result.outcome = FilePutResult::Outcome::NotJsonObject;
        co_return result;
    }
    result.outcome = FilePutResult::Outcome::Replied;
    result.reply = *object;
    co_return result;
}

QCoro::Task<FileGetResult> FileStoreClient::get(QString code, QString idText, Progress progress)
{
    const QNetworkRequest request(QUrl(m_config.apiBaseUrl + QStringLiteral("/api/meet.php?action=file_get&code=")
                                           + encodeUriComponent(code) + QStringLiteral("&id=")
                                           + encodeUriComponent(idText),
                                       QUrl::StrictMode));
    // The first slot hears sent bytes and stays empty; a download reports through the second.
    TransferProgress received{{}, std::move(progress)};
    // The explicit limit replaces the 64 KiB default, which would cut off larger files. A body
    // past it ends as NoReply with status 0.
    const HttpOutcome reply =
        co_await httpExchange(m_network, request, "GET", {}, m_timeout, std::move(received), kMaxSharedBlobBytes);
    FileGetResult result;
    result.status = reply.status;
    if (!reply.replied)
        co_return result;
    if (reply.status != 200) {
        result.outcome = FileGetResult::Outcome::BadStatus;
        co_return result;
    }
    result.outcome = FileGetResult::Outcome::Received;
    result.body = reply.body;
    co_return result;
}

} // namespace kv
