#pragma once
#include "platform/livekit/engine/rtc_engine.h"
#include "platform/livekit/room_media.h"
#include "core/speech_detector.h"
#include "platform/room_client.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace kv::room::lk {

namespace media {
class MediaDevices;
}
namespace e2ee {
class MeetingKey;
}
class LivekitParticipant;
class LivekitPublication;
class LocalMediaTrack;
class RemoteMediaTrack;

// RoomClient on LiveKit: the room model (participants, publications, tracks, data) on top of
// an RtcEngine (signalling and the peer connections). Media sources come from the
// MediaDevices handed in (the platform's devices unless a test gives others).
class LivekitRoom : public RoomClient {
    Q_OBJECT
public:
    explicit LivekitRoom(const RoomOptions &options, LivekitTimings timings = {}, QObject *parent = nullptr);
    LivekitRoom(const RoomOptions &options, LivekitTimings timings, std::shared_ptr<media::MediaDevices> devices,
                QObject *parent = nullptr);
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
    QList<DeviceInfo> devices(DeviceKind kind) const override;
    QString activeDevice(DeviceKind kind) const override;
    void chooseDevice(DeviceKind kind, const QString &id) override;
    double microphoneLevel() const override;

    // Elements in the pipeline that receives (webrtcbin, playback, a bin per decoder), or,
    // given a factory name, its elements of that factory wherever they are (webrtcbin's
    // "rtpjitterbuffer"s); for tests that watch them stay bounded however often remote
    // tracks come and go.
    int receivingElementCount(const char *factory = nullptr) const;
    // The session runs on one peer connection (false: the two of /rtc, or not connected).
    bool singlePeerConnection() const;

    // Limits on what one remote participant can make us hold; tests read them.
    static constexpr int kMaxHeldPerSender = 100;
    static constexpr int kMaxHeldPackets = 1'000;
    static constexpr int kSenderBurst = 500;       // packets a sender may send at once
    static constexpr int kSenderRatePerSecond = 200; // and then per second

private:
    friend class RoomMedia;

    // ---- the model (livekit_room.cpp) ----
    void onEngineState(RtcEngine::State state);
    void onSignal(const lkproto::SignalResponse &response);
    void onJoin(const lkproto::JoinResponse &join);
    void onParticipants(const google::protobuf::RepeatedPtrField<lkproto::ParticipantInfo> &infos);
    void onSpeakers(const lkproto::SpeakersChanged &speakers);
    void onQuality(const lkproto::ConnectionQualityUpdate &update);
    void setState(ConnectionState state);
    void clearParticipants();
    LivekitParticipant *findParticipant(const QString &sid) const;
    LivekitParticipant *findRemoteByIdentity(const QString &identity) const;
    void requireConnected() const;

    // ---- across a reconnect (livekit_room_reconnect.cpp) ----
    void onSessionRestarting();
    void onReconnected();
    void onGivenUp();
    // ---- our own speaking flag (livekit_room_speaking.cpp) ----
    // The server's speaker updates leave us out (we send no audio-level header extension),
    // so our flag comes from our microphone's level.
    void startLevelWatch();
    void onLevelTick();

    // ---- data (livekit_room_data.cpp) ----
    struct HeldPacket {
        QString identity;
        QByteArray payload;
        QDeadlineTimer deadline;
    };
    struct SenderBudget {
        double tokens = kSenderBurst;
        QElapsedTimer refilled;
    };
    void onDataPacket(const QByteArray &bytes);
    std::optional<QByteArray> userPayload(const lkproto::DataPacket &packet);
    bool admit(const QString &identity);
    void hold(const QString &identity, const QByteArray &payload);
    void releaseHeldPackets();

    RoomOptions m_options;
    LivekitTimings m_timings;
    // The meeting's key when it has one: then every track we send is encrypted with it.
    std::unique_ptr<e2ee::MeetingKey> m_key;
    std::unique_ptr<RtcEngine> m_engine;
    std::unique_ptr<RoomMedia> m_media;
    ConnectionState m_state = ConnectionState::Disconnected;
    QPointer<LivekitParticipant> m_local;
    QList<LivekitParticipant *> m_remotes; // in the server's order
    QList<LivekitParticipant *> m_speakers;
    QHash<QString, float> m_speakerLevels; // participant sid -> level, active ones only
    QList<HeldPacket> m_heldPackets;
    QHash<QString, int> m_heldPerSender;
    QHash<QString, SenderBudget> m_budgets;
    QTimer m_heldTimer;
    QList<RoomMedia::Republish> m_republish; // ours from before a new join, until published again
    bool m_sessionRestarted = false;
    bool m_disposing = false;
    SpeechDetector m_speech;
    QTimer m_levelTimer;
    QElapsedTimer m_levelClock;
    double m_level = 0;
};

} // namespace kv::room::lk
