#pragma once
#include "platform/livekit/engine/webrtc_peer.h"
#include "platform/room_client.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <memory>

class QVideoSink;

namespace kv::room::lk {

namespace media {
class AudioReceiveChain;
class AudioSendChain;
class VideoReceiveChain;
class VideoSendChain;
} // namespace media

// A track captured here: microphone, camera or a screen, with its send chain. Video shows
// its own preview (what is sent) in any number of QVideoSinks.
class LocalMediaTrack : public LocalTrack {
    Q_OBJECT
public:
    LocalMediaTrack(TrackSource source, std::unique_ptr<media::AudioSendChain> chain);
    LocalMediaTrack(TrackSource source, std::unique_ptr<media::VideoSendChain> chain, QSize size);
    ~LocalMediaTrack() override;

    TrackKind kind() const override { return m_audio ? TrackKind::Audio : TrackKind::Video; }
    void addVideoSink(QObject *sink) override;
    void removeVideoSink(QObject *sink) override;

    TrackSource source() const { return m_source; }
    QSize size() const { return m_size; }
    GstElement *bin() const;
    void setMuted(bool muted);
    void setPaused(bool paused); // nobody receives it
    bool isMuted() const { return m_muted; }
    // A receiver's report on the stream with that SSRC; ours (audio) sizes its FEC by it.
    void reportLoss(quint32 ssrc, int fractionLost);
    const media::AudioSendChain *audioChain() const { return m_audio.get(); } // null for video

    // Where it is sent, once published; bin() then belongs to that pipeline too.
    WebrtcPeer::SendStream stream;
    QString publicationSid;
    bool encrypted = false; // its chain encrypts every frame with the meeting key
    // A screen share: what it captures, so that a new session can capture it again.
    QString captureSourceId;
    ScreenShareCaptureOptions captureOptions;

private:
    TrackSource m_source;
    QSize m_size;
    std::unique_ptr<media::AudioSendChain> m_audio;
    std::unique_ptr<media::VideoSendChain> m_video;
    bool m_muted = false;
};

// A subscribed track: the decoding chain of one incoming m-line.
class RemoteMediaTrack : public Track {
    Q_OBJECT
public:
    explicit RemoteMediaTrack(std::unique_ptr<media::AudioReceiveChain> chain);
    explicit RemoteMediaTrack(std::unique_ptr<media::VideoReceiveChain> chain);
    ~RemoteMediaTrack() override;

    TrackKind kind() const override { return m_audio ? TrackKind::Audio : TrackKind::Video; }
    void addVideoSink(QObject *sink) override;
    void removeVideoSink(QObject *sink) override;

    GstElement *bin() const;
    quint64 decodedFrames() const;  // video
    quint64 decodedSamples() const; // audio, per channel
    GstElement *decrypt() const;    // its frame decryptor
    QSize frameSize() const;
    // The largest size the video is shown at now (from the VideoOutputs holding the sinks);
    // empty when nobody shows it.
    QSize shownSize() const;
    bool isShown() const;

    bool watched = false; // the room follows its sinks already

signals:
    void sinksChanged();

private:
    std::unique_ptr<media::AudioReceiveChain> m_audio;
    std::unique_ptr<media::VideoReceiveChain> m_video;
    QList<QPointer<QVideoSink>> m_sinks;
};

} // namespace kv::room::lk
