/*
 * Keeps the client's objects for participants and their publications in step with the protobuf
 * messages that describe them. A remote participant's publications are rebuilt from the server's
 * track list on each applied update, reusing objects by sid, while the local participant's list
 * changes through addPublication and removePublication. Setters compare first and emit changed()
 * only on a real difference; most also return that difference, so a caller can fold many updates
 * into one signal of its own. Publications are child objects of their participant and are released
 * with deleteLater.
 */
#include "platform/livekit/livekit_participant.h"

#include <algorithm>

namespace kv::room::lk {
namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

TrackSource sourceFromWire(lkproto::TrackSource source)
{
    switch (source) {
    case lkproto::CAMERA: return TrackSource::Camera;
    case lkproto::MICROPHONE: return TrackSource::Microphone;
    case lkproto::SCREEN_SHARE: return TrackSource::ScreenShare;
    case lkproto::SCREEN_SHARE_AUDIO: return TrackSource::ScreenShareAudio;
    // Also catches values this client does not list, so an unexpected source still yields a usable
    // publication.
    default: return TrackSource::Unknown;
    }
}

} // namespace

ConnectionQuality qualityFromWire(lkproto::ConnectionQuality quality)
{
    switch (quality) {
    case lkproto::POOR: return ConnectionQuality::Poor;
    case lkproto::GOOD: return ConnectionQuality::Good;
    case lkproto::EXCELLENT: return ConnectionQuality::Excellent;
    case lkproto::LOST: return ConnectionQuality::Lost;
    default: return ConnectionQuality::Unknown;
    }
}

// Anything that is not VIDEO becomes Audio here, so applyTracks has to drop DATA tracks before it
// constructs one.
LivekitPublication::LivekitPublication(const lkproto::TrackInfo &info, QObject *parent)
    : Publication(parent)
    , m_sid(text(info.sid()))
    , m_kind(info.type() == lkproto::VIDEO ? TrackKind::Video : TrackKind::Audio)
    , m_source(sourceFromWire(info.source()))
    , m_dimensions(int(info.width()), int(info.height()))
    , m_muted(info.muted())
    , m_encrypted(info.encryption() != lkproto::Encryption::NONE)
{
}

LivekitPublication::~LivekitPublication() = default;

bool LivekitPublication::apply(const lkproto::TrackInfo &info)
{
    // Encryption and dimensions are taken over without a signal; only a change of the muted flag
    // emits changed() and makes this return true. The sid, kind and source stay as constructed.
    m_encrypted = info.encryption() != lkproto::Encryption::NONE;
    m_dimensions = QSize(int(info.width()), int(info.height()));
    return setMuted(info.muted());
}

bool LivekitPublication::setMuted(bool muted)
{
    if (muted == m_muted)
        return false;
    m_muted = muted;
    emit changed();
    return true;
}

void LivekitPublication::setUndecryptable(bool undecryptable)
{
    if (undecryptable == m_undecryptable)
        return;
    m_undecryptable = undecryptable;
    emit changed();
}

void LivekitPublication::setTrack(std::shared_ptr<Track> track)
{
    // Compares the pointers, so setting the same track again is silent. A null pointer takes the
    // track away.
    if (track == m_track)
        return;
    m_track = std::move(track);
    emit changed();
}

LivekitParticipant::LivekitParticipant(const lkproto::ParticipantInfo &info, bool local, QObject *parent)
    : Participant(parent)
    , m_sid(text(info.sid()))
    , m_identity(text(info.identity()))
    , m_name(text(info.name()))
    , m_version(info.version())
    , m_local(local)
{
    // The local participant starts with no publications, even if the server's info lists some.
    if (!m_local)
        applyTracks(info);
}

QList<Publication *> LivekitParticipant::publications() const
{
    // Copies into a new list because a QList of derived pointers does not convert to a QList of
    // base pointers.
    return {m_publications.cbegin(), m_publications.cend()};
}

LivekitPublication *LivekitParticipant::publication(const QString &sid) const
{
    for (LivekitPublication *pub : m_publications) {
        if (pub->sid() == sid)
            return pub;
    }
    return nullptr;
}

LivekitPublication *LivekitParticipant::publicationBySource(TrackSource source) const
{
    // With several publications of one source, the first in list order wins.
    for (LivekitPublication *pub : m_publications) {
        if (pub->source() == source)
            return pub;
    }
    return nullptr;
}

void LivekitParticipant::addPublication(LivekitPublication *publication)
{
    // Takes ownership: from here on the publication is destroyed with the participant at the
    // latest.
    publication->setParent(this);
    m_publications.append(publication);
    emit changed();
}

bool LivekitParticipant::removePublication(const QString &sid)
{
    LivekitPublication *pub = publication(sid);
    if (!pub)
        return false;
    // Out of the list before the signal, so handlers of changed() no longer find it; deleteLater
    // keeps pointers still in use valid until control returns to the event loop.
    m_publications.removeOne(pub);
    pub->deleteLater();
    emit changed();
    return true;
}

bool LivekitParticipant::apply(const lkproto::ParticipantInfo &info)
{
    // Stored without comparing, so rejecting an outdated update is up to the caller, as
    // LivekitRoom::onParticipants does for remotes.
    m_version = info.version();
    bool changedAny = m_local ? false : applyTracks(info);
    if (text(info.name()) != m_name) {
        m_name = text(info.name());
        changedAny = true;
    }
    if (changedAny)
        emit changed();
    return changedAny;
}

// Keeps the publication objects of tracks that stay, in the server's order.
bool LivekitParticipant::applyTracks(const lkproto::ParticipantInfo &info)
{
    bool mutedChanged = false;
    // With [A, B] held and [B, C] sent, next becomes [B, new C]: B keeps its object, A is
    // released, and the list counts as changed although both have two entries. A mere reordering
    // counts too.
    QList<LivekitPublication *> next;
    for (const lkproto::TrackInfo &track : info.tracks()) {
        if (track.type() == lkproto::DATA)
            continue;
        const QString sid = text(track.sid());
        auto it = std::find_if(m_publications.begin(), m_publications.end(),
                               [&](LivekitPublication *p) { return p->sid() == sid; });
        if (it != m_publications.end())
            mutedChanged |= (*it)->apply(track);
        next.append(it != m_publications.end() ? *it : new LivekitPublication(track, this));
    }
    // Element by element: Qt 6.4's QList == hands memcmp a null pointer for empty lists.
    const bool listChanged = next.size() != m_publications.size() ||
                             !std::equal(next.cbegin(), next.cend(), m_publications.cbegin());
    // Has to run before m_publications is overwritten, since the old list is the only record of
    // which objects were dropped.
    for (LivekitPublication *pub : std::as_const(m_publications)) {
        if (!next.contains(pub))
            pub->deleteLater();
    }
    m_publications = next;
    return mutedChanged || listChanged;
}

bool LivekitParticipant::setSpeaking(bool speaking)
{
    if (speaking == m_speaking)
        return false;
    m_speaking = speaking;
    emit changed();
    return true;
}

bool LivekitParticipant::setQuality(ConnectionQuality quality)
{
    if (quality == m_quality)
        return false;
    m_quality = quality;
    emit changed();
    return true;
}

} // namespace kv::room::lk
