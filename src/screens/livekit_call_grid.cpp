// The participant view: who is shown, who is featured, what each tile shows.
#include "screens/livekit_call_state.h"

#include <QSet>

namespace kv {

using room::Participant;
using room::Publication;
using room::TrackKind;
using room::TrackSource;

// The local participant comes first, then the remote ones in the room's order; _redraw keeps this
// order in its rows. Without a room the list is empty.
QList<Participant *> LivekitCallState::_participants() const
{
    QList<Participant *> list;
    if (!m_room)
        return list;
    if (Participant *local = m_room->localParticipant())
        list.append(local);
    list.append(m_room->remoteParticipants());
    return list;
}

namespace {

bool sharesScreen(const Participant *p)
{
    // A muted share does not count, just as _videoPublicationFor passes over muted video.
    for (const Publication *pub : p->publications()) {
        if (pub->kind() == TrackKind::Video && pub->source() == TrackSource::ScreenShare && !pub->muted())
            return true;
    }
    return false;
}

FeaturedCandidate candidate(const Participant *p)
{
    return FeaturedCandidate{p->sid(), p->isLocal(), sharesScreen(p), p->speaking()};
}

} // namespace

// Reduces participants and speakers to plain values, lets chooseFeatured pick a sid from them, the
// remembered state and the current time, and then turns that sid back into a participant. An empty
// sid, or one that matches nobody, gives nullptr: no one is featured.
Participant *LivekitCallState::_featured()
{
    const QList<Participant *> all = _participants();
    const QList<Participant *> speakers = m_room ? m_room->activeSpeakers() : QList<Participant *>();
    QList<FeaturedCandidate> candidates, speakerCandidates;
    for (const Participant *p : all)
        candidates.append(candidate(p));
    for (const Participant *p : speakers)
        speakerCandidates.append(candidate(p));

    const QString sid = chooseFeatured(bool(m_room), candidates, speakerCandidates, m_featuredMemory, services().now());
    if (sid.isEmpty())
        return nullptr;
    // The speakers are searched as well, because the chosen sid may come from that list and not
    // occur among the participants.
    for (Participant *p : all + speakers) {
        if (p->sid() == sid)
            return p;
    }
    return nullptr;
}

QString LivekitCallState::_nameFor(const Participant *p) const
{
    if (!p)
        return {};
    // The identity stands in for an empty name, and the suffix comes after that choice: a local
    // "Anna" becomes "Anna (jij)", a remote one stays "Anna".
    const QString name = p->name().isEmpty() ? p->identity() : p->name();
    return p->isLocal() ? name + QStringLiteral(" (jij)") : name;
}

// Two passes give a shared screen priority over other video, whatever the order of publications.
// With a camera and a screen both running the screen is returned; once the screen is muted or has
// no track, the second pass finds the camera.
Publication *LivekitCallState::_videoPublicationFor(const Participant *p) const
{
    if (!p)
        return nullptr;
    const QList<Publication *> pubs = p->publications();
    auto showable = [](const Publication *pub) {
        return pub->kind() == TrackKind::Video && !pub->muted() && pub->track();
    };
    for (Publication *pub : pubs) {
        if (pub->source() == TrackSource::ScreenShare && showable(pub))
            return pub;
    }
    for (Publication *pub : pubs) {
        if (showable(pub))
            return pub;
    }
    return nullptr;
}

room::Track *LivekitCallState::_videoFor(const Participant *p) const
{
    Publication *pub = _videoPublicationFor(p);
    return pub ? pub->track() : nullptr;
}

QColor LivekitCallState::_qualityColor(room::ConnectionQuality quality)
{
    switch (quality) {
    case room::ConnectionQuality::Excellent:
        return QColor(0x2E, 0xCC, 0x71);
    case room::ConnectionQuality::Good:
        return QColor(0x8B, 0xC3, 0x4A);
    case room::ConnectionQuality::Poor:
        return QColor(0xE6, 0x7E, 0x22);
    case room::ConnectionQuality::Lost:
        return QColor(0xE7, 0x4C, 0x3C);
    case room::ConnectionQuality::Unknown:
        break;
    }
    // Reached for Unknown, and for a value outside the enumeration.
    return QColor(Qt::gray);
}

QString LivekitCallState::_initialOf(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // One character, also when it lies outside the basic plane (two UTF-16 units).
    const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // For "anna" this gives "A"; for a name that starts with an emoji stored as a surrogate pair,
    // length is 2 and both halves stay together.
    return name.left(length).toUpper();
}

ParticipantRow LivekitCallState::_rowFor(Participant *p, bool featured) const
{
    ParticipantRow row;
    row.participant = p;
    row.name = _nameFor(p);
    row.initial = _initialOf(row.name);
    row.muted = p->isMuted();
    row.speaking = p->speaking();
    row.quality = p->quality();
    row.qualityColor = _qualityColor(row.quality);
    Publication *video = _videoPublicationFor(p);
    row.videoTrack = video ? video->track() : nullptr;
    // The own camera is shown as in a mirror; a shared screen never is.
    row.mirrored = video && p->isLocal() && video->source() == TrackSource::Camera;
    row.handUp = m_hands.value(p->identity(), false).toBool();
    row.reaction = m_reactions.value(p->identity()).toString();
    row.featured = featured;
    for (Publication *pub : p->publications()) {
        row.undecryptable |= pub->undecryptable();
        row.videoPublished |= pub->kind() == TrackKind::Video && !pub->muted();
    }
    return row;
}

// Rebuilds the three models from the room's present state. With four participants of whom one is
// featured, the full list gets 4 rows, the stage 1 and the strip 3. If nobody is featured, the
// stage is empty and everyone is in the strip.
void LivekitCallState::_redraw()
{
    if (m_tornDown)
        return;
    const QList<Participant *> now = _participants();
    Participant *featured = _featured();
    const bool featuredMoved = featured != m_featured;
    // Kept for _refreshTile, which uses it to find the model that holds a participant's row.
    m_featured = featured;

    // The models compare with what they show and pass on only the difference.
    QList<ParticipantRow> all, strip, stage;
    all.reserve(now.size());
    strip.reserve(now.size());
    for (Participant *p : now) {
        all.append(_rowFor(p, p == featured));
        (p == featured ? stage : strip).append(all.last());
    }
    m_participantsModel->setRows(all);
    m_featuredModel->setRows(stage);
    m_stripModel->setRows(strip);
    // Must follow setRows, since it reads from the participants model whom to watch. The signals
    // come last, so their receivers find the new rows in place.
    _watchTiles();
    if (featuredMoved)
        emit featuredChanged();
    emit redrawn();
}

// Connects a participant and its publications to a refresh of that one tile. It may be called
// repeatedly: an entry in m_watched with a live connection is left alone, so a change does not
// arrive twice.
void LivekitCallState::_watch(Participant *p)
{
    // The lambda holds a QPointer, so a participant deleted in the meantime reaches _refreshTile
    // as null and is dropped there.
    const QPointer<Participant> who = p;
    auto refresh = [this, who] { _refreshTile(who); };
    // A connection that is no longer valid belonged to an object that is gone; another one
    // may have its address now.
    if (QMetaObject::Connection &c = m_watched[p]; !c)
        c = connect(p, &Participant::changed, this, refresh);
    for (Publication *pub : p->publications()) {
        if (QMetaObject::Connection &c = m_watched[pub]; !c)
            c = connect(pub, &Publication::changed, this, refresh);
    }
}

// Brings m_watched in line with the rows: first collect the objects now shown, then drop the
// connections of all others, then connect what is new.
void LivekitCallState::_watchTiles()
{
    QSet<QObject *> shown;
    for (int i = 0; i < m_participantsModel->count(); ++i) {
        if (Participant *p = m_participantsModel->participantAt(i)) {
            shown.insert(p);
            for (Publication *pub : p->publications())
                shown.insert(pub);
        }
    }
    // The keys are only compared as addresses, never followed, because the object behind one may
    // already be deleted. erase returns the next entry, so the iterator advances in one branch or
    // the other.
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (shown.contains(it.key())) {
            ++it;
        } else {
            disconnect(it.value());
            it = m_watched.erase(it);
        }
    }
    for (int i = 0; i < m_participantsModel->count(); ++i) {
        if (Participant *p = m_participantsModel->participantAt(i))
            _watch(p);
    }
}

// The light counterpart of _redraw for a change in one participant: it updates that row in two
// models and does not choose the featured participant again. Someone who starts speaking is
// therefore not moved to the stage here; that takes a _redraw.
void LivekitCallState::_refreshTile(Participant *p)
{
    if (!p || m_tornDown)
        return;
    _watch(p); // it may have published something since
    const ParticipantRow row = _rowFor(p, p == m_featured);
    m_participantsModel->updateRow(row);
    (p == m_featured ? m_featuredModel : m_stripModel)->updateRow(row);
}

namespace {

QList<QObject *> participantsOf(const ParticipantListModel *model)
{
    QList<QObject *> list;
    for (int i = 0; i < model->count(); ++i)
        list.append(model->participantAt(i));
    return list;
}

} // namespace

QList<QObject *> LivekitCallState::participantObjects() const
{
    return participantsOf(m_participantsModel);
}

QList<QObject *> LivekitCallState::strip() const
{
    return participantsOf(m_stripModel);
}

} // namespace kv
