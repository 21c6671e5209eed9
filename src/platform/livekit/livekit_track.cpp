#include "platform/livekit/livekit_track.h"

#include "platform/livekit/media/audio_receive_chain.h"
#include "platform/livekit/media/audio_send_chain.h"
#include "platform/livekit/media/video_frame_sink.h"
#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/media/video_send_chain.h"

#include <QVariant>
#include <QVideoSink>

namespace kv::room::lk {

LocalMediaTrack::LocalMediaTrack(TrackSource source, std::unique_ptr<media::AudioSendChain> chain)
    : m_source(source)
    , m_audio(std::move(chain))
{
}

LocalMediaTrack::LocalMediaTrack(TrackSource source, std::unique_ptr<media::VideoSendChain> chain, QSize size)
    : m_source(source)
    , m_size(size)
    , m_video(std::move(chain))
{
}

// Defined here because the header only declares the chain types, and unique_ptr needs the complete
// type to delete them.
LocalMediaTrack::~LocalMediaTrack() = default;

void LocalMediaTrack::addVideoSink(QObject *object)
{
    if (auto *sink = qobject_cast<QVideoSink *>(object); m_video && sink)
        m_video->preview()->addVideoSink(sink);
}

void LocalMediaTrack::removeVideoSink(QObject *object)
{
    if (auto *sink = qobject_cast<QVideoSink *>(object); m_video && sink)
        m_video->preview()->removeVideoSink(sink);
}

GstElement *LocalMediaTrack::bin() const
{
    return m_audio ? m_audio->bin() : m_video->bin();
}

void LocalMediaTrack::setMuted(bool muted)
{
    m_muted = muted;
    if (m_audio)
        m_audio->setMuted(muted);
    else
        m_video->setMuted(muted);
}

void LocalMediaTrack::reportLoss(quint32 ssrc, int fractionLost)
{
    if (m_audio && ssrc != 0 && m_audio->ssrc() == ssrc)
        m_audio->reportLoss(fractionLost);
}

// Has no effect on an audio track, unlike setMuted().
void LocalMediaTrack::setPaused(bool paused)
{
    if (m_video)
        m_video->setPaused(paused);
}

RemoteMediaTrack::RemoteMediaTrack(std::unique_ptr<media::AudioReceiveChain> chain)
    : m_audio(std::move(chain))
{
}

RemoteMediaTrack::RemoteMediaTrack(std::unique_ptr<media::VideoReceiveChain> chain)
    : m_video(std::move(chain))
{
}

RemoteMediaTrack::~RemoteMediaTrack() = default;

GstElement *RemoteMediaTrack::bin() const
{
    return m_audio ? m_audio->bin() : m_video->bin();
}

void RemoteMediaTrack::addVideoSink(QObject *object)
{
    auto *sink = qobject_cast<QVideoSink *>(object);
    if (!m_video || !sink || m_sinks.contains(sink))
        return;
    m_sinks.append(sink);
    m_video->frames()->addVideoSink(sink);
    emit sinksChanged();
}

void RemoteMediaTrack::removeVideoSink(QObject *object)
{
    auto *sink = qobject_cast<QVideoSink *>(object);
    if (!m_video || !sink)
        return;
    m_sinks.removeAll(sink);
    m_video->frames()->removeVideoSink(sink);
    emit sinksChanged();
}

quint64 RemoteMediaTrack::decodedFrames() const
{
    return m_video ? m_video->frames()->frameCount() : 0;
}

quint64 RemoteMediaTrack::decodedSamples() const
{
    return m_audio ? m_audio->decodedSamples() : 0;
}

GstElement *RemoteMediaTrack::decrypt() const
{
    return m_audio ? m_audio->decrypt() : m_video->decrypt();
}

QSize RemoteMediaTrack::frameSize() const
{
    return m_video ? m_video->frames()->frameSize() : QSize();
}

bool RemoteMediaTrack::isShown() const
{
    // A destroyed sink turns its QPointer null but leaves the entry in the list, so a list that is
    // not empty does not prove that the video is shown.
    for (const QPointer<QVideoSink> &sink : m_sinks) {
        if (sink)
            return true;
    }
    return false;
}

// A QML VideoOutput owns its sink: the sink's parent knows how large the video is drawn.
QSize RemoteMediaTrack::shownSize() const
{
    QSize largest;
    for (const QPointer<QVideoSink> &sink : m_sinks) {
        if (!sink)
            continue;
        const QObject *view = sink->parent();
        const int w = view ? qRound(view->property("width").toReal()) : 0;
        const int h = view ? qRound(view->property("height").toReal()) : 0;
        // Width and height grow separately: views of 640x200 and 320x360 give 640x360. A sink
        // without a parent counts as 0x0; with no live sink the result stays the invalid default
        // QSize, which is empty too.
        largest = largest.expandedTo(QSize(w, h));
    }
    return largest;
}

} // namespace kv::room::lk
