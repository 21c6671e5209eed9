#include "platform/livekit/livekit_room.h"

#include "platform/livekit/e2ee/meeting_key.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/room_media.h"

#include <algorithm>

namespace kv::room::lk {
namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

LivekitRoom::LivekitRoom(const RoomOptions &options, LivekitTimings timings, QObject *parent)
    : LivekitRoom(options, timings, nullptr, parent)
{
}

LivekitRoom::LivekitRoom(const RoomOptions &options, LivekitTimings timings,
                         std::shared_ptr<media::MediaDevices> devices, QObject *parent)
    : RoomClient(parent)
    , m_options(options)
    , m_timings(timings)
    , m_engine(std::make_unique<RtcEngine>(timings))
{
    // Started now, so that it is ready by the time the server answers the join.
    if (m_options.e2ee && !m_options.e2ee->sharedKey.isEmpty())
        m_key = std::make_unique<e2ee::MeetingKey>(m_options.e2ee->sharedKey);
    // Built before the engine's signals are connected, because onSignal and onJoin use m_media
    // without checking it.
    m_media = std::make_unique<RoomMedia>(*this, std::move(devices));
    m_heldTimer.callOnTimeout(this, &LivekitRoom::releaseHeldPackets);
    QObject::connect(m_engine.get(), &RtcEngine::stateChanged, this, &LivekitRoom::onEngineState);
    QObject::connect(m_engine.get(), &RtcEngine::signalMessage, this, &LivekitRoom::onSignal);
    QObject::connect(m_engine.get(), &RtcEngine::dataPacket, this, &LivekitRoom::onDataPacket);
    QObject::connect(m_engine.get(), &RtcEngine::sessionRestarting, this, &LivekitRoom::onSessionRestarting);
}

LivekitRoom::~LivekitRoom()
{
    // Set before anything is torn down: coroutines that resume during m_engine.reset() still find
    // their QPointer to the room non-null, so this flag is what tells them to stop.
    m_disposing = true;
    // Without this, signals emitted while the engine shuts down would run handlers on a room that
    // is being destroyed.
    m_engine->disconnect(this);
    // Local tracks stop with the engine's pipelines; waiting operations resume and fail.
    m_engine.reset();
    // Reset by hand to fix the order: m_media is declared after m_engine, so plain member
    // destruction would take it down first.
    m_media.reset();
}

// ---- connecting ----

QCoro::Task<void> LivekitRoom::connect(QString url, QString token)
{
    // Any other state, Lost included, has to go through disconnect() first.
    if (m_state != ConnectionState::Disconnected)
        throw RoomError("de kamer is al verbonden");
    // Encryption was asked for but the key was empty: refuse, rather than join and send
    // unencrypted.
    if (m_options.e2ee && !m_key)
        throw RoomError("de sleutel voor end-to-end-versleuteling ontbreekt");
    clearParticipants();
    setState(ConnectionState::Connecting);
    QPointer<LivekitRoom> self(this);
    try {
        co_await m_engine->join(url, token, m_options.adaptiveStream);
    } catch (...) {
        // A join response may have filled the model before the join failed, so it is emptied
        // again. The exception goes on to the caller either way.
        if (self && !m_disposing) {
            clearParticipants();
            setState(ConnectionState::Disconnected);
        }
        throw;
    }
    // The room may have been deleted during the wait. self is tested first, since reading
    // m_disposing through a deleted room would be invalid.
    if (!self || m_disposing)
        throw RoomError("verbinding afgebroken");
    setState(ConnectionState::Connected);
}

QCoro::Task<void> LivekitRoom::disconnect()
{
    // Makes a second call harmless once the first has finished.
    if (m_state == ConnectionState::Disconnected)
        co_return;
    QPointer<LivekitRoom> self(this);
    co_await m_engine->leave();
    if (!self || m_disposing)
        co_return;
    // Media and participants go before the state changes, so a handler of changed() that sees
    // Disconnected also sees an empty room.
    m_media->reset();
    clearParticipants();
    setState(ConnectionState::Disconnected);
}

void LivekitRoom::onEngineState(RtcEngine::State state)
{
    // While connecting or disconnected, the state belongs to connect() and disconnect(), so engine
    // states are ignored then.
    const bool wasUp = m_state == ConnectionState::Connected || m_state == ConnectionState::Reconnecting;
    if (!wasUp)
        return;
    switch (state) {
    case RtcEngine::State::Reconnecting:
        qCDebug(lcLkRoom) << "reconnecting:" << m_engine->lostReason();
        setState(ConnectionState::Reconnecting);
        break;
    case RtcEngine::State::Connected:
        // Connected from the engine matters only as the end of a reconnect; the first connection
        // is reported by connect().
        if (m_state == ConnectionState::Reconnecting)
            onReconnected();
        break;
    case RtcEngine::State::Lost:
        onGivenUp();
        break;
    default:
        break;
    }
}

void LivekitRoom::setState(ConnectionState state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so handlers read the new state.
    m_state = state;
    emit changed();
}

void LivekitRoom::requireConnected() const
{
    // Stricter than the check in onEngineState: Reconnecting throws as well. m_local is tested
    // too, as the state alone does not prove that a participant exists.
    if (m_state != ConnectionState::Connected || !m_local)
        throw RoomError("niet verbonden");
}

// ---- what the server tells about the room ----

void LivekitRoom::onSignal(const lkproto::SignalResponse &response)
{
    using R = lkproto::SignalResponse;
    switch (response.message_case()) {
    case R::kJoin:
        onJoin(response.join());
        break;
    case R::kUpdate:
        onParticipants(response.update().participants());
        break;
    case R::kSpeakersChanged:
        onSpeakers(response.speakers_changed());
        break;
    case R::kConnectionQuality:
        onQuality(response.connection_quality());
        break;
    case R::kMute:
    case R::kTrackUnpublished:
    case R::kSubscribedQualityUpdate:
    case R::kStreamStateUpdate:
        // These concern tracks rather than who is in the room, so RoomMedia handles them and
        // decides what to do with the model.
        m_media->onSignal(response);
        break;
    default:
        break;
    }
}

void LivekitRoom::onJoin(const lkproto::JoinResponse &join)
{
    if (m_local && !std::exchange(m_sessionRestarted, false))
        return;
    // A new session after a reconnect: everyone as the server knows them now, in one change.
    if (m_local)
        clearParticipants();
    m_local = new LivekitParticipant(join.participant(), true, this);
    for (const auto &info : join.other_participants()) {
        if (info.state() != lkproto::ParticipantInfo::DISCONNECTED)
            m_remotes.append(new LivekitParticipant(info, false, this));
    }
    m_media->onJoined(join);
    // Told after a queued turn: the server's offer and candidates, which arrive with the join
    // response, reach the subscriber first; the call page's new tiles take the GUI thread for
    // tens of milliseconds.
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

void LivekitRoom::onParticipants(const google::protobuf::RepeatedPtrField<lkproto::ParticipantInfo> &infos)
{
    bool changedAny = false;
    // An update names only those who changed; participants it leaves out stay as they are.
    for (const auto &info : infos) {
        const QString sid = text(info.sid());
        if (m_local && sid == m_local->sid()) {
            changedAny |= m_local->apply(info);
            continue;
        }
        const QString identity = text(info.identity());
        auto it = std::find_if(m_remotes.begin(), m_remotes.end(), [&](LivekitParticipant *p) {
            return p->sid() == sid || p->identity() == identity;
        });
        if (info.state() == lkproto::ParticipantInfo::DISCONNECTED) {
            // The lookup also matches on identity, so the sid is checked again. If an identity has
            // already returned as session S2, a late DISCONNECTED for its session S1 finds the S2
            // object but must not remove it.
            if (it != m_remotes.end() && (*it)->sid() == sid) {
                LivekitParticipant *gone = *it;
                m_remotes.erase(it);
                // m_speakers holds raw pointers and would dangle once the object is deleted.
                m_speakers.removeAll(gone);
                m_speakerLevels.remove(sid);
                gone->deleteLater();
                changedAny = true;
            }
            continue;
        }
        if (it == m_remotes.end()) {
            m_remotes.append(new LivekitParticipant(info, false, this));
            changedAny = true;
        } else if ((*it)->sid() != sid) {
            // Same identity, new session: the old one is gone.
            LivekitParticipant *old = *it;
            *it = new LivekitParticipant(info, false, this);
            // The new object has taken the old one's place in m_remotes, so the order is kept;
            // speaking starts afresh for the new session.
            m_speakers.removeAll(old);
            m_speakerLevels.remove(old->sid());
            old->deleteLater();
            changedAny = true;
        } else if (info.version() == 0 || info.version() >= (*it)->version()) {
            // Reached when the version is 0, which skips the comparison, or not older than the one
            // held: with 5 held, 5 and 6 are applied and 4 is dropped.
            changedAny |= (*it)->apply(info);
        }
    }
    if (changedAny) {
        // Media that arrived before its publication was known finds it now.
        m_media->attachWaitingTracks();
        // Before the held packets go out, so listeners already know the sender when its data
        // arrives.
        emit changed();
        if (!m_heldPackets.isEmpty())
            releaseHeldPackets();
    }
}

// Deltas: active speakers with their level; inactive ones drop out. Loudest first.
void LivekitRoom::onSpeakers(const lkproto::SpeakersChanged &speakers)
{
    // m_speakerLevels carries over between messages. With A at 0.3 and B at 0.7 held, a message
    // with A inactive and C at 0.5 leaves B and C, in that order.
    for (const auto &speaker : speakers.speakers()) {
        const QString sid = text(speaker.sid());
        if (speaker.active())
            m_speakerLevels.insert(sid, speaker.level());
        else
            m_speakerLevels.remove(sid);
    }
    QList<LivekitParticipant *> next;
    for (auto it = m_speakerLevels.cbegin(); it != m_speakerLevels.cend(); ++it) {
        // A sid not yet known is skipped but keeps its level, so a later speaker update can pick
        // it up.
        if (LivekitParticipant *p = findParticipant(it.key()))
            next.append(p);
    }
    std::stable_sort(next.begin(), next.end(), [this](LivekitParticipant *a, LivekitParticipant *b) {
        return m_speakerLevels.value(a->sid()) > m_speakerLevels.value(b->sid());
    });
    // Element by element: Qt 6.4's QList == hands memcmp a null pointer for empty lists.
    bool changedAny = next.size() != m_speakers.size() || !std::equal(next.cbegin(), next.cend(), m_speakers.cbegin());
    // Our own flag follows our microphone (livekit_room_speaking.cpp).
    for (LivekitParticipant *p : std::as_const(m_remotes))
        changedAny |= p->setSpeaking(next.contains(p));
    m_speakers = next;
    if (changedAny)
        emit changed();
}

void LivekitRoom::onQuality(const lkproto::ConnectionQualityUpdate &update)
{
    bool changedAny = false;
    for (const auto &info : update.updates()) {
        LivekitParticipant *p = findParticipant(text(info.participant_sid()));
        qCDebug(lcLkRoom) << "connection quality of" << (p ? p->identity() : QStringLiteral("(unknown)")) << "is"
                          << info.quality() << "score" << info.score();
        // Unlike ||, |= still calls setQuality after an earlier change, so every known participant
        // in the update gets its value.
        if (p)
            changedAny |= p->setQuality(qualityFromWire(info.quality()));
    }
    if (changedAny)
        emit changed();
}

// After leaving, the room holds nobody; the objects go once the current event is done.
void LivekitRoom::clearParticipants()
{
    // Emits nothing itself: connect(), disconnect() and onJoin follow it with a state change or
    // changed().
    for (LivekitParticipant *p : std::as_const(m_remotes))
        p->deleteLater();
    m_remotes.clear();
    m_speakers.clear();
    m_speakerLevels.clear();
    if (m_local)
        m_local->deleteLater();
    // Cleared by hand because the QPointer would turn null only once the deferred delete has run.
    m_local = nullptr;
    // Held packets and sender budgets are keyed by identity, so without this they would carry over
    // to the same people in the next session.
    m_heldPackets.clear();
    m_heldPerSender.clear();
    m_budgets.clear();
    m_heldTimer.stop();
}

Participant *LivekitRoom::localParticipant() const
{
    return m_local.data();
}

QList<Participant *> LivekitRoom::remoteParticipants() const
{
    return {m_remotes.cbegin(), m_remotes.cend()};
}

QList<Participant *> LivekitRoom::activeSpeakers() const
{
    return {m_speakers.cbegin(), m_speakers.cend()};
}

LivekitParticipant *LivekitRoom::findParticipant(const QString &sid) const
{
    // Covers the local participant too, so quality updates about ourselves find their target.
    if (m_local && m_local->sid() == sid)
        return m_local.data();
    for (LivekitParticipant *p : m_remotes) {
        if (p->sid() == sid)
            return p;
    }
    return nullptr;
}

LivekitParticipant *LivekitRoom::findRemoteByIdentity(const QString &identity) const
{
    // Searches remotes only: our own identity gives nullptr, just like a sender who is not known
    // yet.
    for (LivekitParticipant *p : m_remotes) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

} // namespace kv::room::lk
