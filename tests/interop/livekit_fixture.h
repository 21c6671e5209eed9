#pragma once
// Real parts for room tests: a livekit-server on free loopback ports and a test peer on
// LiveKit's own SDKs (the Node SDK, or the web client in headless Chromium), driven over
// JSON lines (tools/peer/peer.mjs lists the commands and events).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace kv::room {
class RoomClient;
}

namespace kv::test {

class LivekitServer {
public:
    static constexpr const char *kApiKey = "kvtestkey";
    static constexpr const char *kApiSecret = "kv-test-secret-0123456789abcdef0123";

    LivekitServer();
    ~LivekitServer(); // stops the server if it still runs

    // Starts the server and waits until it serves; false with *error on failure.
    bool start(QString *error);
    QString url() const; // ws://127.0.0.1:<port>
    QString httpUrl() const;
    int httpPort() const { return m_port; } // also the signal WebSocket's
    int iceTcpPort() const { return m_tcpPort; }
    int iceUdpPort() const { return m_udpPort; }
    QByteArray token(const QString &identity, const QString &name, const QString &room, int validitySeconds = 600) const;
    // Killed and started again on the same ports, with another API secret if one is given
    // (tokens of the old one are then refused).
    bool restart(QString *error, const QByteArray &apiSecret = {});
    void kill();  // SIGKILL: the server vanishes mid-call
    void pause(); // SIGSTOP: the server stops answering without closing anything
    void resume();
    QString log() const; // what the server wrote, for failure messages

    // Unique per call, so that tests never share a room.
    static QString uniqueName(const QString &prefix);
    // Where livekit-server should be; empty when it is missing.
    static QString binary();

private:
    bool launch(QString *error);

    QTemporaryDir m_dir;
    QString m_logPath;
    QProcess m_process;
    QByteArray m_secret = kApiSecret;
    int m_port = 0;
    int m_tcpPort = 0;
    int m_udpPort = 0;
};

enum class PeerKind {
    Node, // @livekit/rtc-node (tools/peer)
    Web,  // livekit-client in headless Chromium with fake camera and microphone (tools/webpeer)
};

struct PeerOptions {
    PeerKind kind = PeerKind::Node;
    QByteArray meetingKey; // shared E2EE key; empty: no E2EE. The web peer needs it to be UTF-8 text.
    bool encryptData = true; // with a key: data packets too, else media only
};

// What a peer received on one remote track since it was first subscribed.
struct TrackCounts {
    QString sid;
    qint64 frames = 0; // video: decoded frames, with the last one's size
    int width = 0;
    int height = 0;
    qint64 samples = 0; // audio at 48 kHz
    qint64 loudSamples = 0; // in blocks above 1 % of full scale
    double rms = 0; // recent level, 0..1 (the web peer gives WebRTC's audioLevel)
    double hz = 0; // pitch of the recent loud audio from zero crossings; noise reads in the kHz
};

struct PeerCounts {
    double ms = 0; // the peer's clock when counted, for rates
    QHash<QString, QHash<QString, TrackCounts>> tracks; // identity -> source ("camera", "microphone", …)
    TrackCounts track(const QString &identity, const QString &source) const { return tracks.value(identity).value(source); }
};
// Frames per second of one remote camera between two counts.
double framesPerSecond(const PeerCounts &earlier, const PeerCounts &later, const QString &identity,
                       const QString &source = QStringLiteral("camera"));

// A remote participant's publication as the peer sees it.
struct PeerPublication {
    QString identity, sid, source, kind, encryption, mime;
    bool muted = false;
    bool subscribed = false;
    int width = 0; // video, once known
    int height = 0;
};

struct PeerPublished {
    QString videoSid; // empty when not asked for
    QString audioSid;
};

// One test peer process on LiveKit's own SDKs. Its events are kept in arrival order.
class NodePeer : public QObject {
    Q_OBJECT
public:
    explicit NodePeer(QObject *parent = nullptr);
    ~NodePeer() override; // kills the process if it still runs

    static bool available(QString *why);
    static bool available(PeerKind kind, QString *why);
    // Starts the peer and waits for its "connected" (or "error") event.
    bool start(const QString &url, const QByteArray &token, QString *error);
    bool start(const QString &url, const QByteArray &token, const PeerOptions &options, QString *error);
    void command(const QJsonObject &command);
    void sendData(const QByteArray &payload, bool reliable);
    // Sends the command and waits for the first `reply` event after it; an "error" event in
    // between ends the wait with nothing, its message in lastError().
    std::optional<QJsonObject> request(const QJsonObject &command, const QString &reply, int timeoutMs = 15'000);
    QString lastError() const { return m_lastError; }

    // Media: a generated (Node) or fake-device (web) camera as VP8 without simulcast, and a tone.
    std::optional<PeerPublished> publish(int width = 1280, int height = 720, int fps = 30, bool audio = true);
    bool setMuted(const QString &track, bool muted); // track: "audio" or "video"
    bool unpublish(const QString &track = {}); // empty: both
    std::optional<PeerCounts> counts(int timeoutMs = 15'000);
    // Asks for counts every half second until `done` holds for them.
    std::optional<PeerCounts> waitForCounts(const std::function<bool(const PeerCounts &)> &done, int timeoutMs = 15'000);
    std::optional<QList<PeerPublication>> sources(int timeoutMs = 15'000);
    // First event (from the start) that matches, waiting up to timeoutMs for it.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 15'000);
    std::optional<QJsonObject> waitForEvent(const QString &ev, int timeoutMs = 15'000);
    QList<QJsonObject> events(const QString &ev) const;
    bool waitForExit(int timeoutMs = 15'000);
    QString log() const { return m_stderr; }
    // The node process (the web peer's browser runs under it), for measuring what it spends.
    qint64 processId() const { return m_process.processId(); }

private:
    void readLines();

    PeerKind m_kind = PeerKind::Node;
    QString m_lastError;
    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    QString m_stderr;
};

// Why the real parts cannot run here (livekit-server or the Node peer missing), or "".
QString missingLivekitParts();
// A started server on free ports, or null with *error.
std::unique_ptr<LivekitServer> startLivekitServer(QString *error);

// Ids of this process's threads (from /proc/self/task).
QSet<int> threadIds();

// Connects our room to the server as identity (also its name) in roomName; false, with a
// warning, when it does not end up connected.
bool joinRoom(room::RoomClient &room, const LivekitServer &server, const QString &identity, const QString &roomName);

// Like QCoro::waitFor, which in QCoro 0.8 never returns when the task throws: runs the
// task to its end in a nested event loop and rethrows what it threw.
void runTask(QCoro::Task<void> task);

} // namespace kv::test
