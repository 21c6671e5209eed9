#pragma once
#include "backend_options.h"
#include "http_server.h"
#include "meeting_store.h"

#include <QJsonObject>
#include <variant>

namespace kv::tools {

// The routes of the Meeting backend: "/api/meet.php" (token, info, create, file_put,
// file_get), "/api/livekit_token.php" and the version manifest. Writes one log line per
// request to stderr, without secrets, tokens or keys.
constexpr qint64 kMaxSmallBody = 64 * 1024; // any body but file_put's

class BackendApi {
public:
    BackendApi(BackendOptions options, MeetingStore *store);

    HttpResponse handle(const HttpRequest &request);
    // Largest body the server reads for a request, given its head: files only for file_put
    // to a meeting that is open and has room left; a few KiB for everything else.
    qint64 bodyLimit(const HttpRequest &head) const;
    // How much of a refused body is still read so the client gets its answer: all of a file's
    // worth for file_put to an existing meeting (an app whose file is too large or does not
    // fit any more), 1 MiB otherwise.
    qint64 refusedBodyDrain(const HttpRequest &head) const;
    // Deletes stored files whose meeting window has ended (run every sweepIntervalMs).
    void sweepExpiredFiles();

    // Constant-time comparison that also hides the length of the expected secret.
    static bool secretsEqual(const QByteArray &given, const QByteArray &expected);

private:
    struct LogFields {
        QString action, code, room, name;
    };
    HttpResponse route(const HttpRequest &request, LogFields &log);
    HttpResponse token(const HttpRequest &request, LogFields &log);
    HttpResponse info(const HttpRequest &request, LogFields &log);
    HttpResponse create(const HttpRequest &request, LogFields &log);
    HttpResponse filePut(const HttpRequest &request, LogFields &log);
    HttpResponse fileGet(const HttpRequest &request, LogFields &log);
    HttpResponse livekitToken(const HttpRequest &request, LogFields &log);
    HttpResponse manifest() const;
    // The meeting named by "code", or the error reply for a missing or unknown one.
    std::variant<Meeting, HttpResponse> meetingFor(const HttpRequest &request, LogFields &log) const;

    BackendOptions m_options;
    MeetingStore *m_store;
};

HttpResponse jsonReply(int status, const QJsonObject &object);
HttpResponse errorReply(int status, const QString &error, const QString &message);

} // namespace kv::tools
