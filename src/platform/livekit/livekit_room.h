#pragma once
#include "platform/room_client.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

#include "livekit_signal.pb.h"

namespace kv::room::lk {

class LivekitParticipant;
class WebrtcPeer;

// Time limits of the room; tests shorten them.
struct LivekitTimings {
    std::chrono::milliseconds connect{15'000}; // join response and primary connection
    std::chrono::milliseconds leave{10'000};   // disconnect waits at most this long
    std::chrono::milliseconds validate{5'000}; // asking the server why it refused
    // How long a packet from a participant not announced yet waits for its join.
    std::chrono::milliseconds unknownSenderWait{5'000};
    // The server's ping settings unless set.
    std::optional<std::chrono::milliseconds> pingInterval;
    std::optional<std::chrono::milliseconds> pingTimeout;
};

// RoomClient on LiveKit's dual-peer-connection signalling (/rtc, protocol 17).
class LivekitRoom : public RoomClient {
    Q_OBJECT
public:
    explicit LivekitRoom(const RoomOptions &options, LivekitTimings timings = {}, QObject *parent = nullptr);
    ~LivekitRoom() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> setE2eeEnabled(bool on) override;
    Participant *localParticipant() const override;
    QList<Participant *> remoteParticipants() const override;
    QList<Participant *> activeSpeakers() const override;
    ConnectionState connectionState() const override { return m_state; }
    QCoro::Task<void> setMicrophoneEnabled(bool on) override;
    QCoro::Task<void> setCameraEnabled(bool on) override;
    QCoro::Task<void> setScreenShareEnabled(bool on) override;
    QCoro::Task<std::shared_ptr<LocalTrack>> createScreenShareTrack(QString sourceId,
                                                                    ScreenShareCaptureOptions options) override;
    QCoro::Task<Publication *> publishVideoTrack(std::shared_ptr<LocalTrack> track) override;
    QCoro::Task<void> unpublishTrack(QString publicationSid) override;
    QCoro::Task<void> stopTrack(std::shared_ptr<LocalTrack> track) override;
    QCoro::Task<void> publishData(QByteArray payload, bool reliable) override;
    QCoro::Task<void> disconnect() override;

private:
    // One suspension of connect() or disconnect(): resumed by the next wake-up or its
    // time limit, whichever comes first, and exactly once.
    class Wait {
    public:
        Wait(LivekitRoom *room, std::chrono::milliseconds limit);
        Wait(Wait &&) = default; // only before it is suspended
        ~Wait();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
        void resume();

    private:
        LivekitRoom *m_room;
        std::chrono::milliseconds m_limit;
        std::unique_ptr<QTimer> m_timer;
        std::coroutine_handle<> m_handle;
    };

    void resumeWaits();
    QCoro::Task<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit, bool stopOnFailure = true);
    QCoro::Task<QString> refusalReason(QString url, QString token);
    [[noreturn]] void failConnect(const QString &reason);

    void send(const lkproto::SignalRequest &request);
    void onBinaryMessage(const QByteArray &bytes);
    void onSocketClosed();
    void handle(const lkproto::SignalResponse &response);
    void onJoin(const lkproto::JoinResponse &join);
    void onParticipants(const google::protobuf::RepeatedPtrField<lkproto::ParticipantInfo> &infos);
    void onSpeakers(const lkproto::SpeakersChanged &speakers);
    void onQuality(const lkproto::ConnectionQualityUpdate &update);
    void onDataMessage(const QByteArray &bytes);
    void sendPing();
    void createPeers();
    void sendCandidate(const QString &candidateInit, int target);
    void checkPrimary();
    void markLost();
    void setState(ConnectionState state);
    void wake();
    void teardown();
    void clearParticipants();
    LivekitParticipant *findParticipant(const QString &sid) const;
    LivekitParticipant *findRemoteByIdentity(const QString &identity) const;
    void releaseHeldPackets();

    struct HeldPacket {
        QString identity;
        QByteArray payload;
        QDeadlineTimer deadline;
    };

    RoomOptions m_options;
    LivekitTimings m_timings;
    ConnectionState m_state = ConnectionState::Disconnected;
    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_pendingValidate;
    std::unique_ptr<WebrtcPeer> m_publisher;
    std::unique_ptr<WebrtcPeer> m_subscriber;
    QPointer<LivekitParticipant> m_local;
    QList<LivekitParticipant *> m_remotes; // in the server's order
    QList<LivekitParticipant *> m_speakers;
    QHash<QString, float> m_speakerLevels; // participant sid -> level, active ones only
    QList<Wait *> m_waits;
    QTimer m_pingTimer;
    QList<HeldPacket> m_heldPackets;
    QTimer m_heldTimer;
    QElapsedTimer m_sinceLastMessage;
    std::chrono::milliseconds m_pingTimeout{15'000};
    bool m_loopback = false;
    bool m_subscriberPrimary = true;
    bool m_joined = false;
    bool m_socketOpen = false;
    bool m_socketGone = false; // closed or failed since connect() began
    bool m_leaving = false;
    bool m_disposing = false;
    quint32 m_subscriberOfferId = 0;
    QString m_failure; // why the connection broke while connecting
};

} // namespace kv::room::lk
