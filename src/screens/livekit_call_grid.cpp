// The participant view: who is shown, who is featured, what each tile shows.
#include "screens/livekit_call_state.h"

#include <algorithm>

namespace kv {

using room::Participant;
using room::Publication;
using room::TrackKind;
using room::TrackSource;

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
    const QString name = p->name().isEmpty() ? p->identity() : p->name();
    return p->isLocal() ? name + QStringLiteral(" (jij)") : name;
}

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
    return QColor(Qt::gray);
}

void LivekitCallState::_redraw()
{
    if (m_tornDown)
        return;
    const QList<Participant *> now = _participants();
    Participant *featured = _featured();
    // Element by element: Qt 6.4's QList == hands memcmp a null pointer for empty lists.
    const bool sameList = now.size() == m_participants.size() &&
                          std::equal(now.cbegin(), now.cend(), m_participants.cbegin());
    const bool listChanged = !sameList || featured != m_featured;
    const bool featuredMoved = featured != m_featured;
    m_participants = now;
    m_featured = featured;
    if (listChanged)
        emit participantsChanged();
    if (featuredMoved)
        emit featuredChanged();
    emit redrawn();
}

QList<QObject *> LivekitCallState::participantObjects() const
{
    QList<QObject *> list;
    for (Participant *p : m_participants)
        list.append(p);
    return list;
}

QList<QObject *> LivekitCallState::strip() const
{
    QList<QObject *> list;
    for (Participant *p : m_participants) {
        if (p != m_featured)
            list.append(p);
    }
    return list;
}

} // namespace kv
