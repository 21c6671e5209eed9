/*
 * Turns parsed HTTP requests into replies for the meeting and token routes, and logs one line for
 * each. A request's head first goes through bodyLimit and refusedBodyDrain, which decide how much
 * body may be read; handle then passes the whole request to route, which picks a handler by path
 * and "action". Handlers for an existing meeting start with meetingFor, so they share its code
 * lookup and its error replies. What they learn goes into a LogFields object that handle prints
 * once the status is known. Meetings and files live in the MeetingStore; this class itself keeps
 * no state between requests apart from its options.
 */
#include "backend_api.h"
#include "livekit_token.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>
#include <openssl/crypto.h>
#include <algorithm>
#include <cstdio>
#include <variant>

namespace kv::tools {

namespace {

constexpr int kMaxNameLength = 100;
constexpr int kMaxTitleLength = 200;
// One week, 10080 minutes, so an accepted duration fits the int that create passes to the store.
constexpr int kMaxDurationMin = 7 * 24 * 60;

// Outside text in a log line: control characters replaced, length capped.
QString sanitized(const QString &text)
{
    // The cut comes first, so the loop below handles at most 80 characters however long the
    // outside text is.
    QString out = text.left(80);
    // Without this a line break in a name could start a forged log line; format characters could
    // change how the line is displayed.
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    // quoted() wraps the result in double quotes, so one inside the text would seem to end the
    // field early.
    out.replace(QLatin1Char('"'), QLatin1Char('\''));
    // Tests the original length: 80 characters come back without a mark, 81 come back as 80 plus
    // the ellipsis.
    return text.size() > 80 ? out + QStringLiteral("…") : out;
}

QString quoted(const QString &text) { return QLatin1Char('"') + sanitized(text) + QLatin1Char('"'); }

// Gives nullopt for empty text, trailing letters or a number outside 64 bits, so callers can tell
// a bad value from a real 0.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    return ok ? std::optional(n) : std::nullopt;
}

} // namespace

HttpResponse jsonReply(int status, const QJsonObject &object)
{
    return HttpResponse::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The error field is a fixed word for programs to test; message is the Dutch text for people.
// Changing an error word changes what clients see as the kind of failure.
HttpResponse errorReply(int status, const QString &error, const QString &message)
{
    return jsonReply(status, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error},
                              {QStringLiteral("message"), message}});
}

// The store is kept as a plain pointer and not deleted here, so it must outlive this object.
BackendApi::BackendApi(BackendOptions options, MeetingStore *store) : m_options(std::move(options)), m_store(store) {}

// Both sides are hashed to 32 bytes first, because CRYPTO_memcmp needs equal lengths and the
// inputs may differ in size. Two empty values compare equal, which is why parseBackendOptions
// refuses to start with an empty secret.
bool BackendApi::secretsEqual(const QByteArray &given, const QByteArray &expected)
{
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

HttpResponse BackendApi::handle(const HttpRequest &request)
{
    // Filled by the handlers as they go, so a request refused halfway still logs the fields found
    // until then.
    LogFields log;
    const HttpResponse response = route(request, log);
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ')
                   + sanitized(QString::fromLatin1(request.method)) + QLatin1Char(' ') + sanitized(request.path);
    // Empty fields are left out, so the manifest route logs just time, method, path and status.
    if (!log.action.isEmpty())
        line += QStringLiteral(" action=") + quoted(log.action);
    if (!log.code.isEmpty())
        line += QStringLiteral(" code=") + quoted(log.code);
    if (!log.room.isEmpty())
        line += QStringLiteral(" room=") + quoted(log.room);
    if (!log.name.isEmpty())
        line += QStringLiteral(" name=") + quoted(log.name);
    line += QStringLiteral(" -> ") + QString::number(response.status);
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    return response;
}

qint64 BackendApi::bodyLimit(const HttpRequest &head) const
{
    // The three conditions match the file_put test in route. If they drift apart, uploads get the
    // small limit or another route gets the large one.
    if (head.method != "POST" || head.path != QLatin1String("/api/meet.php")
        || head.param(QStringLiteral("action")) != QLatin1String("file_put"))
        return kMaxSmallBody;
    // Trimmed and upper-cased exactly as in meetingFor, so the limit is computed for the same
    // meeting that filePut will later find.
    const std::optional<Meeting> m = m_store->meeting(head.param(QStringLiteral("code")).trimmed().toUpper());
    if (!m || m->windowEnded(QDateTime::currentSecsSinceEpoch()))
        return kMaxSmallBody; // answered without reading a file's worth
    const FileUsage usage = m_store->fileUsage(m->code);
    // With the file count used up no body is wanted at all; filePut then sees bodyTooLarge and
    // answers 507.
    if (usage.files >= m_options.meetingMaxFiles)
        return 0;
    // The smaller of the space left and the file limit. With 100 bytes per meeting, 90 used and a
    // file limit of 50, the result is 10; with 120 used the difference of -20 becomes 0.
    return std::clamp<qint64>(m_options.meetingMaxBytes - usage.bytes, 0, m_options.maxFileBytes);
}

qint64 BackendApi::refusedBodyDrain(const HttpRequest &head) const
{
    constexpr qint64 kDefaultDrain = 1 << 20;
    if (head.method != "POST" || head.path != QLatin1String("/api/meet.php")
        || head.param(QStringLiteral("action")) != QLatin1String("file_put"))
        return kDefaultDrain;
    // Only existence counts here, not whether the window has ended, so an upload to an ended or
    // full meeting also gets the long drain.
    if (!m_store->meeting(head.param(QStringLiteral("code")).trimmed().toUpper()))
        return kDefaultDrain;
    // The extra 1 MiB leaves room for a file somewhat over the limit.
    return m_options.maxFileBytes + (1 << 20);
}

void BackendApi::sweepExpiredFiles()
{
    // The store decides which meetings have ended at the given time and returns the number of
    // files removed; a sweep that removes nothing stays silent.
    const int deleted = m_store->deleteExpiredFiles(QDateTime::currentSecsSinceEpoch());
    if (deleted > 0) {
        std::fprintf(stderr, "%s deleted %d stored file(s) of ended meetings\n",
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8().constData(), deleted);
        std::fflush(stderr);
    }
}

HttpResponse BackendApi::route(const HttpRequest &request, LogFields &log)
{
    // file_put handles bodyTooLarge itself, because there it can mean a full meeting (507), an
    // ended one (410), an unknown code (404) or a file over the limit (413).
    const bool filePutRoute = request.path == QLatin1String("/api/meet.php")
                              && request.param(QStringLiteral("action")) == QLatin1String("file_put");
    // Comes before the path checks, so an oversized body to an unknown path gets 413, not 404.
    if (request.bodyTooLarge && !filePutRoute) {
        log.action = request.param(QStringLiteral("action"));
        return errorReply(413, QStringLiteral("too_large"), QStringLiteral("Het verzoek is te groot."));
    }
    if (request.path == QLatin1String("/api/meet.php")) {
        log.action = request.param(QStringLiteral("action"));
        if (log.action == QLatin1String("token"))
            return token(request, log);
        if (log.action == QLatin1String("info"))
            return info(request, log);
        if (log.action == QLatin1String("create"))
            return create(request, log);
        if (log.action == QLatin1String("file_put"))
            return filePut(request, log);
        if (log.action == QLatin1String("file_get"))
            return fileGet(request, log);
        return errorReply(400, QStringLiteral("unknown_action"), QStringLiteral("Onbekende actie."));
    }
    if (request.path == QLatin1String("/api/livekit_token.php"))
        return livekitToken(request, log);
    if (request.path == QLatin1String("/quentachat/vergader-version.json"))
        return manifest();
    return errorReply(404, QStringLiteral("not_found"), QStringLiteral("Niet gevonden."));
}

// Callers test the variant for HttpResponse first and return it unchanged; after that,
// std::get<Meeting> cannot throw.
std::variant<Meeting, HttpResponse> BackendApi::meetingFor(const HttpRequest &request, LogFields &log) const
{
    // Stored in the log before the lookup, so unknown codes are logged too. " ab12 " becomes
    // "AB12".
    log.code = request.param(QStringLiteral("code")).trimmed().toUpper();
    if (log.code.isEmpty())
        return errorReply(400, QStringLiteral("missing_code"), QStringLiteral("Geen vergadercode opgegeven."));
    std::optional<Meeting> meeting = m_store->meeting(log.code);
    if (!meeting)
        return errorReply(404, QStringLiteral("not_found"), QStringLiteral("Deze vergadercode bestaat niet."));
    return *meeting;
}

HttpResponse BackendApi::token(const HttpRequest &request, LogFields &log)
{
    auto found = meetingFor(request, log);
    if (auto *error = std::get_if<HttpResponse>(&found))
        return *error;
    // Refers into found, which must stay alive and unchanged as long as m is used.
    const Meeting &m = std::get<Meeting>(found);
    log.name = request.param(QStringLiteral("name")).trimmed();
    if (log.name.isEmpty())
        return errorReply(400, QStringLiteral("missing_name"), QStringLiteral("Geen naam opgegeven."));
    if (log.name.size() > kMaxNameLength)
        return errorReply(400, QStringLiteral("bad_name"), QStringLiteral("Deze naam is te lang."));

    // A start of 0 means no schedule, so such a meeting can be joined at any time. Otherwise
    // joining is allowed from the margin before the start up to the margin after the end, both
    // bounds included.
    if (m.startTs > 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now < m.startTs - kJoinMarginSeconds) {
            QJsonObject reply{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not_open")},
                              {QStringLiteral("start_ts"), m.startTs},
                              {QStringLiteral("message"),
                               QStringLiteral("Deze vergadering is nog niet geopend. Je kunt vanaf 30 minuten "
                                              "voor de start deelnemen.")}};
            return jsonReply(403, reply);
        }
        // For a start of 10000 and 60 minutes the end is 10000 + 3600 = 13600, and the refusal
        // begins one second past 13600 plus the margin.
        if (now > m.startTs + qint64(m.durationMin) * 60 + kJoinMarginSeconds)
            return errorReply(410, QStringLiteral("ended"), QStringLiteral("Deze vergadering is al afgelopen."));
    }

    const QString room = QStringLiteral("meet-") + m.code;
    // New for each token, so two people with the same name remain separate participants; LiveKit
    // tells participants apart by identity, not by display name.
    const QString identity = QStringLiteral("p-") + randomHex(12);
    const QByteArray jwt = mintLivekitToken(m_options.livekitApiKey, m_options.livekitApiSecret, identity, log.name,
                                            room, m_options.tokenTtlSeconds);
    return jsonReply(200, {{QStringLiteral("ok"), true},
                           {QStringLiteral("code"), m.code},
                           {QStringLiteral("title"), m.title},
                           {QStringLiteral("room"), room},
                           {QStringLiteral("token"), QString::fromLatin1(jwt)},
                           {QStringLiteral("url"), m_options.livekitUrl}});
}

HttpResponse BackendApi::info(const HttpRequest &request, LogFields &log)
{
    auto found = meetingFor(request, log);
    if (auto *error = std::get_if<HttpResponse>(&found))
        return *error;
    const Meeting &m = std::get<Meeting>(found);
    // Needs no name or secret and applies no time window, so start and duration can be shown
    // before the meeting opens. The host token is not included.
    return jsonReply(200, {{QStringLiteral("ok"), true},
                           {QStringLiteral("code"), m.code},
                           {QStringLiteral("title"), m.title},
                           {QStringLiteral("e2ee"), m.e2ee ? 1 : 0},
                           {QStringLiteral("start_ts"), m.startTs},
                           {QStringLiteral("duration_min"), m.durationMin}});
}

HttpResponse BackendApi::create(const HttpRequest &request, LogFields &log)
{
    if (request.method != "POST")
        return errorReply(405, QStringLiteral("method_not_allowed"), QStringLiteral("Gebruik POST."));
    // Checked before the parameters, so a caller without the password learns nothing about which
    // values are valid.
    if (!secretsEqual(request.header("x-host-secret"), m_options.hostPassword))
        return errorReply(403, QStringLiteral("forbidden"), QStringLiteral("Onjuist hostwachtwoord."));

    const QString title = request.param(QStringLiteral("title")).trimmed();
    if (title.size() > kMaxTitleLength)
        return errorReply(400, QStringLiteral("bad_title"), QStringLiteral("De titel is te lang."));
    const QString e2ee = request.param(QStringLiteral("e2ee"));
    // An absent value passes as empty and is stored as off; anything but "0" or "1" is refused so
    // that a typo such as "true" does not silently turn it off.
    if (!e2ee.isEmpty() && e2ee != QLatin1String("0") && e2ee != QLatin1String("1"))
        return errorReply(400, QStringLiteral("bad_request"), QStringLiteral("Ongeldige waarde voor e2ee."));

    qint64 startTs = 0;
    qint64 duration = 60;
    // hasParam separates an absent start, which keeps 0, from an empty one, which wholeNumber
    // rejects.
    if (request.hasParam(QStringLiteral("start_ts"))) {
        const auto start = wholeNumber(request.param(QStringLiteral("start_ts")));
        if (!start || *start < 0)
            return errorReply(400, QStringLiteral("bad_request"), QStringLiteral("Ongeldige starttijd."));
        startTs = *start;
    }
    if (request.hasParam(QStringLiteral("duration_min"))) {
        const auto minutes = wholeNumber(request.param(QStringLiteral("duration_min")));
        if (!minutes || *minutes < 1 || *minutes > kMaxDurationMin)
            return errorReply(400, QStringLiteral("bad_request"), QStringLiteral("Ongeldige duur."));
        duration = *minutes;
    }

    const std::optional<Meeting> m = m_store->createMeeting(title, e2ee == QLatin1String("1"), startTs, int(duration));
    if (!m)
        return errorReply(500, QStringLiteral("storage"), QStringLiteral("De vergadering kon niet worden opgeslagen."));
    // A new meeting has no code in its request, so the log gets the one the store assigned.
    log.code = m->code;
    return jsonReply(200, {{QStringLiteral("ok"), true},
                           {QStringLiteral("code"), m->code},
                           {QStringLiteral("title"), m->title},
                           {QStringLiteral("host_token"), m->hostToken}});
}

HttpResponse BackendApi::filePut(const HttpRequest &request, LogFields &log)
{
    if (request.method != "POST")
        return errorReply(405, QStringLiteral("method_not_allowed"), QStringLiteral("Gebruik POST."));
    // The body may not have been read, so the announced length is needed to tell a file over the
    // limit (413) from one that does not fit in this meeting (507). A missing or unreadable length
    // counts as 0, and then the size of the body decides.
    const qint64 announced = request.header("content-length").toLongLong();
    if (announced > m_options.maxFileBytes || request.body.size() > m_options.maxFileBytes)
        return errorReply(413, QStringLiteral("too_large"), QStringLiteral("Het bestand is te groot."));
    auto found = meetingFor(request, log);
    if (auto *error = std::get_if<HttpResponse>(&found))
        return *error;
    const Meeting &m = std::get<Meeting>(found);
    if (m.windowEnded(QDateTime::currentSecsSinceEpoch()))
        return errorReply(410, QStringLiteral("ended"), QStringLiteral("Deze vergadering is al afgelopen."));
    // Read again, since other uploads may have been stored after bodyLimit looked.
    const FileUsage usage = m_store->fileUsage(m.code);
    // Refused before its body was read when the meeting had no room left (see bodyLimit).
    if (request.bodyTooLarge || usage.files >= m_options.meetingMaxFiles
        || usage.bytes + request.body.size() > m_options.meetingMaxBytes)
        return errorReply(507, QStringLiteral("quota"),
                          QStringLiteral("Er is geen ruimte meer voor bestanden in deze vergadering."));
    // Must follow the bodyTooLarge test, or a refused upload whose body was not kept would be
    // reported as an empty file.
    if (request.body.isEmpty())
        return errorReply(400, QStringLiteral("empty"), QStringLiteral("Het bestand is leeg."));
    const std::optional<QString> id = m_store->putFile(m.code, request.body);
    if (!id)
        return errorReply(500, QStringLiteral("storage"), QStringLiteral("Het bestand kon niet worden opgeslagen."));
    return jsonReply(200, {{QStringLiteral("ok"), true}, {QStringLiteral("id"), *id}});
}

HttpResponse BackendApi::fileGet(const HttpRequest &request, LogFields &log)
{
    auto found = meetingFor(request, log);
    if (auto *error = std::get_if<HttpResponse>(&found))
        return *error;
    const QString id = request.param(QStringLiteral("id"));
    // The form of the id is checked before it reaches getFile, so a malformed id gets 400 and a
    // well-formed one without a file gets 404.
    if (!MeetingStore::isValidFileId(id))
        return errorReply(400, QStringLiteral("bad_id"), QStringLiteral("Ongeldige bestands-id."));
    std::optional<QByteArray> blob = m_store->getFile(std::get<Meeting>(found).code, id,
                                                      QDateTime::currentSecsSinceEpoch());
    if (!blob)
        return errorReply(404, QStringLiteral("file_not_found"), QStringLiteral("Bestand niet gevonden."));
    // The status is not set, so this relies on the default of HttpResponse. The bytes go out as
    // stored, with a neutral type.
    HttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    r.body = *blob;
    return r;
}

HttpResponse BackendApi::livekitToken(const HttpRequest &request, LogFields &log)
{
    // This route has its own key, apart from the host password, and looks up no meeting: the room
    // name is used as given after trimming.
    if (!secretsEqual(request.header("x-api-key"), m_options.apiKey))
        return errorReply(401, QStringLiteral("unauthorized"), QStringLiteral("Ongeldige API-sleutel."));
    const QString room = request.param(QStringLiteral("room")).trimmed();
    log.room = room;
    if (room.isEmpty() || room.size() > 128)
        return errorReply(400, QStringLiteral("bad_room"), QStringLiteral("Ongeldige kamernaam."));
    // The chat account (X-JID) names the participant; its local part is the display name.
    QString name = QString::fromUtf8(request.header("x-jid")).section(QLatin1Char('@'), 0, 0).trimmed();
    // Reached when the header is empty or has nothing before the "@"; "anna@host" gives "anna".
    if (name.isEmpty())
        name = QStringLiteral("gast");
    // A long name is cut to 100 characters here, where token refuses it.
    log.name = name.left(kMaxNameLength);
    const QByteArray jwt = mintLivekitToken(m_options.livekitApiKey, m_options.livekitApiSecret,
                                            QStringLiteral("p-") + randomHex(12), log.name, room,
                                            m_options.tokenTtlSeconds);
    return jsonReply(200, {{QStringLiteral("ok"), true}, {QStringLiteral("token"), QString::fromLatin1(jwt)}});
}

HttpResponse BackendApi::manifest() const
{
    // Opened anew for each request, so a replaced file is served without a restart. An unset path
    // gives the same 404 as an unreadable file.
    QFile file(m_options.manifestPath);
    if (m_options.manifestPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return errorReply(404, QStringLiteral("not_found"), QStringLiteral("Geen versie-informatie."));
    HttpResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = file.readAll();
    return r;
}

} // namespace kv::tools
