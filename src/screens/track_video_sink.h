#pragma once
#include "platform/room_client.h"

#include <QObject>
#include <QPointer>
#include <qqmlintegration.h>

namespace kv {

// Feeds a room track into a VideoOutput:
//   VideoOutput { id: out; TrackVideoSink { track: tile.videoTrack; videoSink: out.videoSink } }
// Attaches the sink to the track and detaches it when either changes or this goes away.
// The sink is held as a QObject: the hub's views register this type, and Qt Multimedia
// loads only with the call page's VideoOutput.
class TrackVideoSink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kv::room::Track *track READ track WRITE setTrack NOTIFY trackChanged)
    Q_PROPERTY(QObject *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
public:
    explicit TrackVideoSink(QObject *parent = nullptr);
    ~TrackVideoSink() override;

    room::Track *track() const { return m_track; }
    void setTrack(room::Track *track);
    QObject *videoSink() const { return m_sink; }
    void setVideoSink(QObject *sink);

signals:
    void trackChanged();
    void videoSinkChanged();

private:
    void detach();
    void attach();

    QPointer<room::Track> m_track;
    QPointer<QObject> m_sink;
    // The pair that is attached now.
    QPointer<room::Track> m_attachedTrack;
    QPointer<QObject> m_attachedSink;
};

} // namespace kv
