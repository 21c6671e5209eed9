#pragma once
// Real parts for room tests: a livekit-server on free loopback ports and a test peer on
// the official LiveKit Node SDK, driven over JSON lines.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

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
    QByteArray token(const QString &identity, const QString &name, const QString &room, int validitySeconds = 600) const;
    void kill();  // SIGKILL: the server vanishes mid-call
    void pause(); // SIGSTOP: the server stops answering without closing anything
    void resume();
    QString log() const; // what the server wrote, for failure messages

    // Unique per call, so that tests never share a room.
    static QString uniqueName(const QString &prefix);
    // Where livekit-server should be; empty when it is missing.
    static QString binary();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// One official-SDK peer process. Its events are kept in arrival order.
class NodePeer : public QObject {
    Q_OBJECT
public:
    explicit NodePeer(QObject *parent = nullptr);
    ~NodePeer() override; // kills the process if it still runs

    static bool available(QString *why);
    // Starts the peer and waits for its "connected" (or "error") event.
    bool start(const QString &url, const QByteArray &token, QString *error);
    void command(const QJsonObject &command);
    void sendData(const QByteArray &payload, bool reliable);
    // First event (from the start) that matches, waiting up to timeoutMs for it.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 15'000);
    std::optional<QJsonObject> waitForEvent(const QString &ev, int timeoutMs = 15'000);
    QList<QJsonObject> events(const QString &ev) const;
    bool waitForExit(int timeoutMs = 15'000);
    QString log() const { return m_stderr; }

private:
    void readLines();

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

// Like QCoro::waitFor, which in QCoro 0.8 never returns when the task throws: runs the
// task to its end in a nested event loop and rethrows what it threw.
void runTask(QCoro::Task<void> task);

} // namespace kv::test
