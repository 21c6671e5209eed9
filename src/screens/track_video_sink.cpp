#include "screens/track_video_sink.h"

namespace kv {

TrackVideoSink::TrackVideoSink(QObject *parent)
    : QObject(parent)
{
}

TrackVideoSink::~TrackVideoSink()
{
    detach();
}

void TrackVideoSink::setTrack(room::Track *track)
{
    if (m_track == track)
        return;
    detach();
    m_track = track;
    attach();
    emit trackChanged();
}

void TrackVideoSink::setVideoSink(QObject *sink)
{
    if (m_sink == sink)
        return;
    detach();
    m_sink = sink;
    attach();
    emit videoSinkChanged();
}

void TrackVideoSink::detach()
{
    // Uses the remembered pair rather than the properties, since attach() skips an incomplete pair
    // or a track that is not video.
    if (m_attachedTrack && m_attachedSink)
        m_attachedTrack->removeVideoSink(m_attachedSink);
    m_attachedTrack = nullptr;
    m_attachedSink = nullptr;
}

void TrackVideoSink::attach()
{
    if (!m_track || !m_sink || m_track->kind() != room::TrackKind::Video)
        return;
    m_track->addVideoSink(m_sink);
    m_attachedTrack = m_track;
    m_attachedSink = m_sink;
}

} // namespace kv
