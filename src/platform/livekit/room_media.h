#pragma once
#include "livekit_signal.pb.h"
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/livekit/engine/webrtc_peer.h"
#include "platform/room_client.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <memory>

namespace kv::room::lk {

namespace media {
class AudioPlayback;
class MediaDevices;
} // namespace media
class LivekitPublication;
class LivekitRoom;
class LocalDevices;
class LocalMediaTrack;
class RemoteMediaTrack;

// The media of one room: our published tracks and the subscribed ones, wired into the
// engine's peer connections. Lives on the GUI thread, owned by the room.
class RoomMedia {
public:
    RoomMedia(LivekitRoom &room, std::shared_ptr<media::MediaDevices> devices);
    ~RoomMedia();

    void onJoined(const lkproto::JoinResponse &join);
    void onSignal(const lkproto::SignalResponse &response);
    void attachWaitingTracks();
    void reset(); // the session ended: every track stops

    QCoro::Task<void> setSourceEnabled(TrackSource source, bool on);
    QCoro::Task<std::shared_ptr<LocalTrack>> createScreenShareTrack(QString sourceId, ScreenShareCaptureOptions options);
    QCoro::Task<Publication *> publish(std::shared_ptr<LocalTrack> track);
    QCoro::Task<void> unpublish(QString publicationSid);
    void stop(const std::shared_ptr<LocalTrack> &track);
    LocalDevices &localDevices(); // which microphone, camera and output

    // What we published, to publish again in a new session (room_media_republish.cpp).
    struct Republish {
        TrackSource source = TrackSource::Unknown;
        bool muted = false;
        QString captureSourceId; // screen share
        ScreenShareCaptureOptions captureOptions;
    };
    QList<Republish> publishedTracks() const;
    QCoro::Task<void> republish(QList<Republish> tracks);

    // The elements of the pipeline that receives (chains as one), or all those of a factory in it.
    int receivingElementCount(const char *factory = nullptr) const;

private:
    struct IncomingStream {
        WebrtcPeer::Incoming incoming;
        std::shared_ptr<RemoteMediaTrack> track;
        QString trackSid; // the publication it feeds now
        GstPad *mixerInput = nullptr;
        unsigned long drop = 0; // the pad's probe while it has no decoder
        bool named = false;     // a remote description has named its SSRC
        bool ended = false;     // its SSRC cleared from the receiving RTP session (once: not again)
    };

    media::MediaDevices &devices();
    std::optional<e2ee::FrameKey> sendKey() const;
    std::shared_ptr<LocalMediaTrack> makeMicrophone();
    std::shared_ptr<LocalMediaTrack> makeCamera();
    QCoro::Task<Publication *> publishTrack(std::shared_ptr<LocalMediaTrack> track);
    QCoro::Task<void> publishSource(std::shared_ptr<LocalMediaTrack> track);
    QCoro::Task<void> republishOne(Republish what);
    void removeLocal(const std::shared_ptr<LocalMediaTrack> &track);
    std::shared_ptr<LocalMediaTrack> localTrack(const QString &publicationSid) const;
    void setLocalMuted(LivekitPublication *publication, bool muted, bool tellServer);

    void onIncoming(const WebrtcPeer::Incoming &incoming);
    // Decoders of incoming streams (room_media_decoders.cpp).
    bool makeDecoder(IncomingStream &stream);
    bool resumeDecoder(IncomingStream &stream);
    void releaseDecoder(IncomingStream &stream);
    void endStream(IncomingStream &stream);
    void prepareDecrypt(GstElement *decrypt);
    void onDecryptState(quintptr decryptor, bool decrypting);
    void remap();
    LivekitPublication *remotePublication(const QString &participantSid, const QString &trackSid) const;
    void scheduleTrackSettings(RemoteMediaTrack *track);
    void sendTrackSettings();

    LivekitRoom &m_room;
    std::shared_ptr<media::MediaDevices> m_devices;
    std::unique_ptr<LocalDevices> m_localDevices; // before the chains that hold its devices
    std::unique_ptr<media::AudioPlayback> m_playback;
    QHash<QString, IncomingStream> m_incoming; // by mid and SSRC
    QList<std::shared_ptr<LocalMediaTrack>> m_published;
    QHash<TrackSource, bool> m_starting; // sources being published -> the state asked for meanwhile
    QSet<QString> m_settingsDue;         // track sids whose view changed
    QByteArray m_sifTrailer;             // marks frames the server made up (not encrypted)
    QTimer m_settingsTimer;
};

} // namespace kv::room::lk
