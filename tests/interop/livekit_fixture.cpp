#include "livekit_fixture.h"

#include "livekit_token.h"
#include "platform/room_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <QUuid>
#include <csignal>

namespace kv::test {
namespace {

// The environment variable wins over the path compiled in, so a built test can be pointed at
// another source tree. The server binary and both peer directories are looked up below this path.
QString sourceDir()
{
    return qEnvironmentVariable("KV_SOURCE_DIR", QStringLiteral(KV_FIXTURE_SOURCE_DIR));
}

// Three distinct free ports: HTTP and ICE/TCP on TCP, the ICE/UDP mux on UDP.
bool freePorts(int *http, int *tcp, int *udp)
{
    // Port 0 lets the system choose. Both TCP sockets stay open until the function returns, so the
    // system cannot hand out the same TCP port twice.
    QTcpServer a, b;
    QUdpSocket c;
    if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::Any, 0) ||
        !c.bind(QHostAddress::Any, 0))
        return false;
    *http = a.serverPort();
    *tcp = b.serverPort();
    *udp = c.localPort();
    // Returning closes the sockets, which frees the ports for the server to bind.
    return true;
}

} // namespace

LivekitServer::LivekitServer()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // KV_LIVEKIT_LOG keeps the log beyond the run (with KV_LIVEKIT_LOG_LEVEL=debug: timelines)
    m_logPath = qEnvironmentVariable("KV_LIVEKIT_LOG", m_dir.filePath(QStringLiteral("server.log")));
    m_process.setStandardOutputFile(m_logPath);
}

LivekitServer::~LivekitServer()
{
    // A server that was killed or never started needs nothing here. The process member is
    // destroyed before the temporary directory, which is declared ahead of it, so the log's
    // directory outlasts the process.
    if (m_process.state() != QProcess::NotRunning) {
        resume();
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LivekitServer::binary()
{
    // An empty result is what callers test for, so a path is returned only when the file exists.
    const QString path = sourceDir() + QStringLiteral("/.tools/bin/livekit-server");
    return QFile::exists(path) ? path : QString();
}

bool LivekitServer::start(QString *error)
{
    const QString bin = binary();
    if (bin.isEmpty()) {
        *error = QStringLiteral("livekit-server not installed (scripts/test installs it)");
        return false;
    }
    // The ports are chosen once and kept in the members. restart() goes straight to launch() and
    // relies on them, so it needs an earlier start().
    if (!freePorts(&m_port, &m_tcpPort, &m_udpPort)) {
        *error = QStringLiteral("no free ports");
        return false;
    }
    return launch(error);
}

bool LivekitServer::restart(QString *error, const QByteArray &apiSecret)
{
    kill();
    m_secret = apiSecret.isEmpty() ? QByteArray(kApiSecret) : apiSecret;
    m_process.setStandardOutputFile(m_logPath, QIODevice::Append);
    return launch(error);
}

bool LivekitServer::launch(QString *error)
{
    const QString bin = binary();
    const QString config = QStringLiteral(R"(port: %1
bind_addresses: [127.0.0.1]
keys: {%4: "%5"}
log_level: %6
rtc:
  tcp_port: %2
  udp_port: %3
  node_ip: 127.0.0.1
  enable_loopback_candidate: true
  use_external_ip: false
  allow_tcp_fallback: false
room:
  empty_timeout: 30
  departure_timeout: 1
)")
                               .arg(m_port)
                               .arg(m_tcpPort)
                               .arg(m_udpPort)
                               .arg(QLatin1String(kApiKey), QString::fromLatin1(m_secret),
                                    // debug shows the server's side of a negotiation, for timelines
                                    qEnvironmentVariable("KV_LIVEKIT_LOG_LEVEL", QStringLiteral("info")));
    // The configuration holds the API secret: through the environment, ps would not show it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LIVEKIT_CONFIG"), config);
    m_process.setProcessEnvironment(env);
    m_process.start(bin, {});
    if (!m_process.waitForStarted(10'000)) {
        *error = QStringLiteral("livekit-server did not start: ") + m_process.errorString();
        return false;
    }
    // Ready when GET / answers 200.
    QNetworkAccessManager network;
    bool ready = false;
    QNetworkReply *reply = nullptr;
    const bool ok = QTest::qWaitFor(
        [&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            if (reply && reply->isFinished()) {
                ready = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                reply->deleteLater();
                reply = nullptr;
                if (ready)
                    return true;
            }
            if (!reply)
                reply = network.get(QNetworkRequest(QUrl(httpUrl() + QStringLiteral("/"))));
            return false;
        },
        30'000);
    if (reply)
        reply->abort();
    if (!ok || !ready) {
        *error = QStringLiteral("livekit-server not ready:\n") + log();
        return false;
    }
    return true;
}

QString LivekitServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_port);
}

QString LivekitServer::httpUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray LivekitServer::token(const QString &identity, const QString &name, const QString &room,
                                int validitySeconds) const
{
    // Signs with kApiSecret and not with m_secret. After a restart with another secret, these
    // tokens are therefore the ones the server refuses.
    return kv::tools::mintLivekitToken(QLatin1String(kApiKey), QByteArray(kApiSecret), identity, name, room,
                                       validitySeconds);
}

// Blocks for up to five seconds until the process is gone, so restart() can bind the same ports
// afterwards.
void LivekitServer::kill()
{
    resume();
    m_process.kill();
    m_process.waitForFinished(5000);
}

void LivekitServer::pause()
{
    ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void LivekitServer::resume()
{
    // processId() is 0 when nothing runs, and a kill() with pid 0 would signal the test's whole
    // process group.
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QString LivekitServer::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll().right(8000));
}

QString LivekitServer::uniqueName(const QString &prefix)
{
    // The Id128 form is plain hex without braces or dashes, so "room" becomes "room-" and twelve
    // hex digits.
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// ---- Test peer ----

NodePeer::NodePeer(QObject *parent)
    : QObject(parent)
{
    // Both handlers run from the event loop. A caller that blocks without spinning it sees no new
    // events.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, &NodePeer::readLines);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, this,
                     [this] { m_stderr += QString::fromUtf8(m_process.readAllStandardError()).right(4000); });
}

NodePeer::~NodePeer()
{
    // The web peer gets to leave and close its browser, which removes its temporary profile.
    if (m_kind == PeerKind::Web && m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }
    // Reached by a running Node peer, and by a web peer that outlasted the five seconds above.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool NodePeer::available(QString *why)
{
    return available(PeerKind::Node, why);
}

namespace {

QString peerDir(PeerKind kind)
{
    return sourceDir() + (kind == PeerKind::Web ? QStringLiteral("/tools/webpeer") : QStringLiteral("/tools/peer"));
}

// KV_CHROMIUM replaces the default path. Empty when no file exists at the chosen path.
QString chromium()
{
    const QString path = qEnvironmentVariable("KV_CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    return QFile::exists(path) ? path : QString();
}

} // namespace

// Checks only that things are installed, without starting them. The Node peer's package is
// required for both kinds; the web kind needs its own two packages and a browser as well. *why is
// written only when the result is false.
bool NodePeer::available(PeerKind kind, QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        *why = QStringLiteral("node not installed");
        return false;
    }
    if (!QDir(peerDir(PeerKind::Node) + QStringLiteral("/node_modules/@livekit/rtc-node")).exists()) {
        *why = QStringLiteral("tools/peer not installed (scripts/test runs npm install)");
        return false;
    }
    if (kind == PeerKind::Web) {
        if (!QDir(peerDir(kind) + QStringLiteral("/node_modules/livekit-client")).exists() ||
            !QDir(peerDir(kind) + QStringLiteral("/node_modules/puppeteer-core")).exists()) {
            *why = QStringLiteral("tools/webpeer not installed (scripts/test runs npm install)");
            return false;
        }
        if (chromium().isEmpty()) {
            *why = QStringLiteral("chromium not installed");
            return false;
        }
    }
    return true;
}

bool NodePeer::start(const QString &url, const QByteArray &token, QString *error)
{
    return start(url, token, PeerOptions{}, error);
}

bool NodePeer::start(const QString &url, const QByteArray &token, const PeerOptions &options, QString *error)
{
    m_kind = options.kind;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_ENV"), QStringLiteral("production"));
    for (const char *name : {"KV_PEER_KEY", "KV_PEER_KEY_B64", "KV_PEER_ENCRYPTION"})
        env.remove(QLatin1String(name));
    // The token and the key go through the environment, never the command line.
    env.insert(QStringLiteral("KV_PEER_TOKEN"), QString::fromLatin1(token));
    if (!options.meetingKey.isEmpty()) {
        if (m_kind == PeerKind::Web)
            env.insert(QStringLiteral("KV_PEER_KEY"), QString::fromUtf8(options.meetingKey));
        else
            env.insert(QStringLiteral("KV_PEER_KEY_B64"), QString::fromLatin1(options.meetingKey.toBase64()));
        env.insert(QStringLiteral("KV_PEER_ENCRYPTION"), options.encryptData ? QStringLiteral("all") : QStringLiteral("media"));
    }
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(peerDir(m_kind));
    const QString script = m_kind == PeerKind::Web ? QStringLiteral("webpeer.mjs") : QStringLiteral("peer.mjs");
    m_process.start(QStringLiteral("node"), {script, url});
    const auto first = waitFor([](const QJsonObject &e) {
        const QString ev = e.value(QLatin1String("ev")).toString();
        return ev == QLatin1String("connected") || ev == QLatin1String("error");
    }, m_kind == PeerKind::Web ? 60'000 : 30'000);
    if (!first || first->value(QLatin1String("ev")).toString() != QLatin1String("connected")) {
        *error = QStringLiteral("%1 peer did not connect: %2\n%3")
                     .arg(m_kind == PeerKind::Web ? QStringLiteral("web") : QStringLiteral("node"),
                          first ? first->value(QLatin1String("message")).toString() : QStringLiteral("time-out"),
                          m_stderr);
        return false;
    }
    return true;
}

void NodePeer::command(const QJsonObject &command)
{
    // Compact JSON contains no line breaks, so the newline appended here marks the end of exactly
    // one command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void NodePeer::sendData(const QByteArray &payload, bool reliable)
{
    // Base64 lets any bytes travel inside a JSON string. No reply is awaited.
    command({{"cmd", "send"}, {"b64", QString::fromLatin1(payload.toBase64())}, {"reliable", reliable}});
}

// Output arrives in arbitrary pieces, so an unfinished line stays in m_buffer until its newline
// comes. Reading {"ev":"a"}\n{"ev stores one event and keeps {"ev for the next call. A line that
// is not a JSON object parses to an empty one and is dropped.
void NodePeer::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.contains(QLatin1String("ev"))) // the SDK's own log lines have none
            m_events.append(event);
    }
}

// Searches the whole list again on each poll, so match sees the same events repeatedly and must
// not depend on being called once per event. An event that arrived before the call counts as well.
std::optional<QJsonObject> NodePeer::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs)
{
    std::optional<QJsonObject> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const QJsonObject &e : std::as_const(m_events)) {
                if (match(e)) {
                    found = e;
                    return true;
                }
            }
            // A dead peer sends nothing more, so the wait stops once its output has been read and
            // split into lines.
            return m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0 &&
                   m_buffer.isEmpty() && !found;
        },
        timeoutMs);
    return found;
}

std::optional<QJsonObject> NodePeer::request(const QJsonObject &command, const QString &reply, int timeoutMs)
{
    // Taken before the command is written, so older events of the same name are skipped: with 7
    // events stored, the search begins at index 7. Replies are matched by name alone, so send one
    // request at a time.
    const qsizetype from = m_events.size();
    // The parameter hides the method of the same name, hence this->.
    this->command(command);
    std::optional<QJsonObject> found;
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = from; i < m_events.size(); ++i) {
                const QString ev = m_events.at(i).value(QLatin1String("ev")).toString();
                if (ev == reply || ev == QLatin1String("error")) {
                    found = m_events.at(i);
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning && m_buffer.isEmpty();
        },
        timeoutMs);
    if (found && found->value(QLatin1String("ev")).toString() == reply)
        return found;
    // Written only on failure; a later success leaves the old text in place.
    m_lastError = found ? found->value(QLatin1String("message")).toString() : QStringLiteral("no %1 in time").arg(reply);
    return std::nullopt;
}

std::optional<PeerPublished> NodePeer::publish(int width, int height, int fps, bool audio)
{
    const auto reply = request({{"cmd", "publish"},
                                {"video", QJsonObject{{"width", width}, {"height", height}, {"fps", fps}}},
                                {"audio", audio}},
                               QStringLiteral("published"), 30'000);
    // A failed request has already put its reason in lastError(). The calls below that go through
    // request() work the same way.
    if (!reply)
        return std::nullopt;
    return PeerPublished{reply->value(QLatin1String("video")).toString(), reply->value(QLatin1String("audio")).toString()};
}

bool NodePeer::setMuted(const QString &track, bool muted)
{
    return request({{"cmd", muted ? "mute" : "unmute"}, {"track", track}},
                   muted ? QStringLiteral("muted") : QStringLiteral("unmuted"))
        .has_value();
}

bool NodePeer::unpublish(const QString &track)
{
    QJsonObject command{{"cmd", "unpublish"}};
    // Without a "track" field the command stands for both tracks.
    if (!track.isEmpty())
        command.insert(QLatin1String("track"), track);
    return request(command, QStringLiteral("unpublished")).has_value();
}

std::optional<PeerCounts> NodePeer::counts(int timeoutMs)
{
    const auto reply = request({{"cmd", "counts"}}, QStringLiteral("counts"), timeoutMs);
    if (!reply)
        return std::nullopt;
    PeerCounts result;
    result.ms = reply->value(QLatin1String("ms")).toDouble();
    const QJsonObject participants = reply->value(QLatin1String("participants")).toObject();
    // The reply nests identity, then source, then the numbers: {"guest": {"camera": {"frames":
    // 30}}} ends up as tracks["guest"]["camera"].frames == 30. Fields that are absent read as 0 or
    // empty.
    for (auto p = participants.begin(); p != participants.end(); ++p) {
        const QJsonObject sources = p.value().toObject();
        for (auto t = sources.begin(); t != sources.end(); ++t) {
            const QJsonObject o = t.value().toObject();
            TrackCounts &c = result.tracks[p.key()][t.key()];
            c.sid = o.value(QLatin1String("sid")).toString();
            c.frames = o.value(QLatin1String("frames")).toInteger();
            c.width = o.value(QLatin1String("width")).toInt();
            c.height = o.value(QLatin1String("height")).toInt();
            c.samples = o.value(QLatin1String("samples")).toInteger();
            c.loudSamples = o.value(QLatin1String("loudSamples")).toInteger();
            c.rms = o.value(QLatin1String("rms")).toDouble();
            c.hz = o.value(QLatin1String("hz")).toDouble();
        }
    }
    return result;
}

std::optional<PeerCounts> NodePeer::waitForCounts(const std::function<bool(const PeerCounts &)> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        // Each query gets at least a second, even when less is left. With a limit of 15000 ms and
        // 14800 gone it may still take 1000, so the call can run past timeoutMs.
        auto c = counts(std::max<qint64>(1000, timeoutMs - clock.elapsed()));
        // Tested before the clock, so counts that satisfy done are accepted even when they come
        // late.
        if (c && done(*c))
            return c;
        // A query that fails ends the wait; it is not tried again.
        if (!c || clock.elapsed() >= timeoutMs)
            return std::nullopt;
        QTest::qWait(500);
    }
}

std::optional<QList<PeerPublication>> NodePeer::sources(int timeoutMs)
{
    const auto reply = request({{"cmd", "sources"}}, QStringLiteral("sources"), timeoutMs);
    if (!reply)
        return std::nullopt;
    QList<PeerPublication> result;
    for (const QJsonValue &v : reply->value(QLatin1String("list")).toArray()) {
        const QJsonObject o = v.toObject();
        auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
        // Filled by position, so the order must follow the members of PeerPublication.
        result.append({text("identity"), text("sid"), text("source"), text("kind"), text("encryption"), text("mime"),
                       o.value(QLatin1String("muted")).toBool(), o.value(QLatin1String("subscribed")).toBool(),
                       o.value(QLatin1String("width")).toInt(), o.value(QLatin1String("height")).toInt()});
    }
    return result;
}

double framesPerSecond(const PeerCounts &earlier, const PeerCounts &later, const QString &identity, const QString &source)
{
    // Uses the peer's own clock, so delays in asking for the counts do not distort the rate. From
    // 30 frames at 1000 ms to 90 at 3000 ms gives 60 / 2 = 30. A track missing from a count has 0
    // frames.
    const double seconds = (later.ms - earlier.ms) / 1000.0;
    if (seconds <= 0)
        return 0;
    return double(later.track(identity, source).frames - earlier.track(identity, source).frames) / seconds;
}

std::optional<QJsonObject> NodePeer::waitForEvent(const QString &ev, int timeoutMs)
{
    return waitFor([&](const QJsonObject &e) { return e.value(QLatin1String("ev")).toString() == ev; }, timeoutMs);
}

QList<QJsonObject> NodePeer::events(const QString &ev) const
{
    QList<QJsonObject> result;
    for (const QJsonObject &e : m_events) {
        if (e.value(QLatin1String("ev")).toString() == ev)
            result.append(e);
    }
    return result;
}

bool NodePeer::waitForExit(int timeoutMs)
{
    // Does not ask the peer to stop, only watches for its end; also true when it was never
    // started.
    return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

namespace {

// Turns a throwing task into one that completes normally, with the exception stored in error. The
// reference must stay valid until the coroutine ends, which runTask ensures by waiting for it.
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace

void runTask(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

QString missingLivekitParts()
{
    QString why;
    if (LivekitServer::binary().isEmpty())
        return QStringLiteral("livekit-server not installed (scripts/test installs it)");
    // Covers the Node peer only. Tests that use the web peer have to ask available() for that kind
    // themselves.
    if (!NodePeer::available(&why))
        return why;
    return {};
}

std::unique_ptr<LivekitServer> startLivekitServer(QString *error)
{
    auto server = std::make_unique<LivekitServer>();
    // On failure the unique_ptr destroys the server object, which also kills a process that
    // started but never became ready.
    if (!server->start(error))
        return nullptr;
    return server;
}

QSet<int> threadIds()
{
    // Linux lists each thread of the process as a directory named after its id. Comparing two
    // snapshots shows which threads were added or have ended.
    QSet<int> ids;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(entry.toInt());
    return ids;
}

bool joinRoom(room::RoomClient &room, const LivekitServer &server, const QString &identity, const QString &roomName)
{
    try {
        runTask(room.connect(server.url(), QString::fromLatin1(server.token(identity, identity, roomName))));
    } catch (const room::RoomError &e) {
        // Only RoomError becomes a false result; other exceptions pass through to the test.
        qWarning() << "connect failed:" << e.what();
        return false;
    }
    return room.connectionState() == room::ConnectionState::Connected;
}

} // namespace kv::test
