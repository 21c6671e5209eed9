#pragma once
#include "platform/room_client.h"

#include <QObject>
#include <QPointer>
#include <QVideoSink>
#include <qqmlintegration.h>

namespace kv {

// Feeds a room track into a VideoOutput:
//   VideoOutput { id: out; TrackVideoSink { track: tile.videoTrack; videoSink: out.videoSink } }
// Attaches the sink to the track and detaches it when either changes or this goes away.
class TrackVideoSink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kv::room::Track *track READ track WRITE setTrack NOTIFY trackChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
public:
    explicit TrackVideoSink(QObject *parent = nullptr);
    ~TrackVideoSink() override;

    room::Track *track() const { return m_track; }
    void setTrack(room::Track *track);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

signals:
    void trackChanged();
    void videoSinkChanged();

private:
    void detach();
    void attach();

    QPointer<room::Track> m_track;
    QPointer<QVideoSink> m_sink;
    // The pair that is attached now.
    QPointer<room::Track> m_attachedTrack;
    QPointer<QVideoSink> m_attachedSink;
};

} // namespace kv
