#pragma once
#include "livekit_signal.pb.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace kv::room::lk {

class SignalSocket;

// Sends on the open socket from any thread: what webrtcbin's threads produce (an answer to
// the server's offer) goes out without waiting for a turn of the GUI thread's event loop. The
// client opens and shuts it; a send while shut is dropped, as SignalClient::send drops it.
class SignalOutbox {
public:
    bool send(const lkproto::SignalRequest &request);

private:
    friend class SignalClient;
    void attach(SignalSocket *socket);
    std::mutex m_mutex;
    SignalSocket *m_socket = nullptr; // lives on its own thread; cleared before it is retired
};

// LiveKit's signalling WebSocket (/rtc): binary protobuf SignalRequest out, SignalResponse in,
// with the keep-alive pings the join response asks for. Knows nothing of rooms or media.
// Lives on the GUI thread; the socket itself runs on a thread of its own (SignalSocket), one
// per open(), so that a join does not wait for frames being drawn.
class SignalClient : public QObject {
    Q_OBJECT
public:
    // Largest signal message we accept; offers of big rooms stay far below this.
    static constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;

    explicit SignalClient(QObject *parent = nullptr);
    ~SignalClient() override;

    // ws(s)://host[/prefix] from what the backend or configuration names (ws, wss, http, https).
    static QUrl baseUrl(const QString &serverUrl);
    static QUrl joinUrl(const QUrl &base, const QString &token, bool adaptiveStream);
    // The same session again over a new socket: the server keeps the peer connections.
    static QUrl resumeUrl(const QUrl &base, const QString &token, bool adaptiveStream, const QString &participantSid,
                          int reconnectReason);
    // The single peer connection's join (path /rtc/v1 on current servers): who we are and
    // what we want, for the caller to add its offer or the session it resumes.
    static lkproto::JoinRequest joinRequest(bool adaptiveStream);
    static QUrl singlePcUrl(const QUrl &base, const QString &path, const QString &token,
                            const lkproto::JoinRequest &request);

    void open(const QUrl &url);
    void close();  // after a leave: lets the server see the socket go
    void abort();  // at once, nothing more is sent or received
    bool isOpen() const { return m_open; }
    void send(const lkproto::SignalRequest &request);
    // Shared with other threads; sends only while the socket is open.
    std::shared_ptr<SignalOutbox> outbox() const { return m_outbox; }

    // Pings every interval; reports unresponsive() when nothing arrived for timeout.
    void startPing(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

    // Asks the validate endpoint of the socket's path (same query) why the handshake of
    // socketUrl failed, with the token blanked out of the answer. Empty when the request was
    // cancelled (cancelValidation) or this object went away.
    QCoro::Task<QString> refusalReason(QUrl socketUrl, QString token, std::chrono::milliseconds limit);
    void cancelValidation();
    // HTTP status of the last refusalReason() answer; 0 when none came.
    int refusalStatus() const { return m_refusalStatus; }
    // The last refusalReason() answer said the server has no such path (an older server).
    bool pathMissing() const { return m_pathMissing; }

signals:
    void opened();
    void message(const kv::lkproto::SignalResponse &response);
    void closed();             // the socket closed or failed
    void unresponsive();       // open, but the server stopped answering

private:
    void onOpened(quint64 generation);
    void onBinary(quint64 generation, const QByteArray &bytes);
    void onGone(quint64 generation);
    void onPingTimer();
    void retireSocket();

    // Both owned here; the socket is reached only through calls queued to its thread, which
    // ends once the socket is aborted. Cleared (and the generation moved on) when retired, and
    // only then deleted: the pointer is never read while it might dangle.
    SignalSocket *m_socket = nullptr;
    const std::shared_ptr<SignalOutbox> m_outbox = std::make_shared<SignalOutbox>();
    QThread *m_socketThread = nullptr;
    QList<QPointer<QThread>> m_retiredThreads; // still finishing; waited for on destruction
    quint64 m_generation = 0;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_validation;
    QTimer m_pingTimer;
    QElapsedTimer m_sinceLastMessage;
    std::chrono::milliseconds m_pingTimeout{15'000};
    int m_refusalStatus = 0;
    bool m_pathMissing = false;
    bool m_open = false;
    bool m_closedReported = false;
};

} // namespace kv::room::lk
