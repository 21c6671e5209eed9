/*
 * Recomputes what one tile shows whenever one of its inputs signals a change. Setting the
 * participant or the call state goes through rewire(), which replaces the connections to both and
 * ends in refresh(). That reads the values afresh, connects to the participant's current
 * publications and emits updated() once for the whole set. Unless both inputs are present, the
 * tile falls back to neutral values.
 */
#include "screens/participant_tile.h"
#include "screens/livekit_call_state.h"

namespace kv {

ParticipantTile::ParticipantTile(QObject *parent)
    : QObject(parent)
{
}

void ParticipantTile::setCallState(LivekitCallState *state)
{
    if (m_state == state)
        return;
    m_state = state;
    rewire();
    emit sourceChanged();
}

void ParticipantTile::setParticipant(room::Participant *participant)
{
    if (m_participant == participant)
        return;
    m_participant = participant;
    rewire();
    emit sourceChanged();
}

void ParticipantTile::rewire()
{
    // Without this, the previous participant or call state would go on triggering refreshes of
    // this tile.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (m_participant)
        m_connections.append(connect(m_participant, &room::Participant::changed, this, &ParticipantTile::refresh));
    if (m_state) {
        m_connections.append(connect(m_state, &LivekitCallState::handsChanged, this, &ParticipantTile::refresh));
        m_connections.append(connect(m_state, &LivekitCallState::reactionsChanged, this, &ParticipantTile::refresh));
    }
    refresh();
}

QString ParticipantTile::initial() const
{
    if (m_name.isEmpty())
        return QStringLiteral("?");
    // One character, also when it lies outside the basic plane (two UTF-16 units).
    const qsizetype length = m_name.at(0).isHighSurrogate() && m_name.size() > 1 ? 2 : 1;
    return m_name.left(length).toUpper();
}

void ParticipantTile::refresh()
{
    // Publications can change their mute state or gain a track on their own.
    for (const auto &c : std::as_const(m_publicationConnections))
        disconnect(c);
    // The links are rebuilt each time because the set of publications may differ; keeping the old
    // ones would add another link per refresh and run refresh() several times for one change.
    m_publicationConnections.clear();

    room::Participant *p = m_participant;
    if (!p || !m_state) {
        m_name.clear();
        m_muted = true;
        m_speaking = false;
        m_qualityColor = LivekitCallState::_qualityColor(room::ConnectionQuality::Unknown);
        m_track = nullptr;
        m_mirrored = false;
        m_handUp = false;
        m_reaction.clear();
        m_undecryptable = false;
        emit updated();
        return;
    }
    m_undecryptable = false;
    for (room::Publication *pub : p->publications()) {
        m_publicationConnections.append(connect(pub, &room::Publication::changed, this, &ParticipantTile::refresh));
        // One publication that does not decrypt is enough to mark the whole tile, hence the reset
        // before the loop.
        m_undecryptable |= pub->undecryptable();
    }

    m_name = m_state->_nameFor(p);
    m_muted = p->isMuted();
    m_speaking = p->speaking();
    m_qualityColor = LivekitCallState::_qualityColor(p->quality());
    room::Publication *video = m_state->_videoPublicationFor(p);
    m_track = video ? video->track() : nullptr;
    // The own camera is shown as in a mirror; a shared screen never is.
    m_mirrored = video && p->isLocal() && video->source() == room::TrackSource::Camera;
    // Hands and reactions are looked up by identity; a participant without an entry has the hand
    // down and no reaction.
    m_handUp = m_state->hands().value(p->identity(), false).toBool();
    m_reaction = m_state->reactions().value(p->identity()).toString();
    emit updated();
}

} // namespace kv
