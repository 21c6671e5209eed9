// The room across a reconnect: who is in it and what we publish outlive the session.
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_room.h"

namespace kv::room::lk {

// The engine joins anew: the media of the old session are gone with its connections. The
// participants stay on show until the new join says who is there.
void LivekitRoom::onSessionRestarting()
{
    // A second attempt finds nothing published any more: keep what the first one saw.
    const QList<RoomMedia::Republish> published = m_media->publishedTracks();
    if (!published.isEmpty())
        m_republish = published;
    m_media->reset();
    m_sessionRestarted = true;
}

void LivekitRoom::onReconnected()
{
    qCDebug(lcLkRoom) << "reconnected";
    setState(ConnectionState::Connected);
    if (!m_republish.isEmpty())
        m_media->republish(std::exchange(m_republish, {}));
}

void LivekitRoom::onGivenUp()
{
    qCDebug(lcLkRoom) << "connection lost:" << m_engine->lostReason();
    m_republish.clear();
    m_sessionRestarted = false;
    m_media->reset();
    setState(ConnectionState::Lost);
}

} // namespace kv::room::lk
