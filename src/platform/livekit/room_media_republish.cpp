// Our tracks again in a new session after a reconnect: the same sources with the same mute
// states, published through the same path as the first time.
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_track.h"
#include "platform/livekit/room_media.h"

namespace kv::room::lk {

QList<RoomMedia::Republish> RoomMedia::publishedTracks() const
{
    QList<Republish> tracks;
    for (const auto &track : m_published) {
        const TrackSource source = track->source();
        if (source != TrackSource::Microphone && source != TrackSource::Camera && source != TrackSource::ScreenShare)
            continue;
        tracks.append({source, track->isMuted(), track->captureSourceId, track->captureOptions});
    }
    return tracks;
}

QCoro::Task<void> RoomMedia::republish(QList<Republish> tracks)
{
    QPointer<LivekitRoom> room(&m_room);
    for (const Republish &what : tracks) {
        try {
            co_await republishOne(what);
        } catch (const RoomError &error) {
            // The others still go; the user switches this one on again if it matters.
            if (room)
                qCWarning(lcLkMedia) << "could not publish again:" << int(what.source) << error.what();
        }
        if (!room || m_room.m_disposing || m_room.m_state != ConnectionState::Connected)
            co_return;
    }
}

QCoro::Task<void> RoomMedia::republishOne(Republish what)
{
    LivekitParticipant *local = m_room.m_local;
    // Switched on by hand meanwhile, or on its way: that one stands.
    if (!local || local->publicationBySource(what.source) || m_starting.contains(what.source))
        co_return;
    std::shared_ptr<LocalMediaTrack> track;
    if (what.source == TrackSource::Microphone) {
        track = makeMicrophone();
    } else if (what.source == TrackSource::Camera) {
        track = makeCamera();
    } else {
        auto share = co_await createScreenShareTrack(what.captureSourceId, what.captureOptions);
        track = std::dynamic_pointer_cast<LocalMediaTrack>(share);
    }
    if (!track)
        co_return;
    // Muted from the first packet: a muted microphone never sends a moment of sound.
    track->setMuted(what.muted);
    co_await publishSource(track);
    qCDebug(lcLkMedia) << "published again:" << int(what.source) << (what.muted ? "muted" : "");
}

} // namespace kv::room::lk
