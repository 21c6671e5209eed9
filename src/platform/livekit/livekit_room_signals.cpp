// What the server tells the room over signalling: join, negotiation, participants.
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/webrtc_peer.h"

#include <QUrl>
#include <algorithm>

namespace kv::room::lk {
namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// Offers go to the subscriber and answers to the publisher: the server offers what we receive, we
// offer what we send. Both peers are made in onJoin(), so an offer, answer or candidate without
// its peer is dropped.
void LivekitRoom::handle(const lkproto::SignalResponse &response)
{
    using R = lkproto::SignalResponse;
    switch (response.message_case()) {
    case R::kJoin:
        onJoin(response.join());
        break;
    case R::kOffer:
        if (m_subscriber) {
            // Kept before the offer is applied: the answer comes later, through localDescription,
            // and must carry the id of the offer it belongs to.
            m_subscriberOfferId = response.offer().id();
            m_subscriber->applyRemoteOffer(text(response.offer().sdp()));
        }
        break;
    case R::kAnswer:
        if (m_publisher)
            m_publisher->applyRemoteAnswer(text(response.answer().sdp()));
        break;
    case R::kTrickle: {
        const auto &trickle = response.trickle();
        WebrtcPeer *peer = trickle.target() == lkproto::SUBSCRIBER ? m_subscriber.get() : m_publisher.get();
        if (peer)
            peer->addRemoteCandidate(text(trickle.candidateinit()));
        break;
    }
    case R::kUpdate:
        onParticipants(response.update().participants());
        break;
    case R::kSpeakersChanged:
        onSpeakers(response.speakers_changed());
        break;
    case R::kConnectionQuality:
        onQuality(response.connection_quality());
        break;
    case R::kLeave:
        // The server ends the session (room closed, removed, duplicate identity, …).
        if (m_state == ConnectionState::Connecting) {
            // The reason is stored before wake(), so that whatever that call resumes finds it.
            // Once connected, nobody waits for the join and the session counts as lost instead.
            m_failure = QStringLiteral("de server beëindigde de verbinding");
            wake();
        } else {
            markLost();
        }
        break;
    default:
        break; // pongs and the rest only count as signs of life
    }
}

// Builds the session in a fixed order: participants, keep-alive timing, both peers, their
// handlers, and at last the publisher's offer. The handlers come before createOffer(), since a
// signal emitted before its connection exists is not delivered.
void LivekitRoom::onJoin(const lkproto::JoinResponse &join)
{
    if (m_joined)
        return;
    m_local = new LivekitParticipant(join.participant(), true, this);
    for (const auto &info : join.other_participants()) {
        if (info.state() != lkproto::ParticipantInfo::DISCONNECTED)
            m_remotes.append(new LivekitParticipant(info, false, this));
    }
    m_subscriberPrimary = join.subscriber_primary();
    // Values in m_timings win over the server's. The server's are raised to at least 1 s between
    // pings and 2 s until the timeout: a join with 0 for both gives 1 s and 2 s, where a timer of
    // 0 would fire on every pass of the event loop.
    const auto interval = m_timings.pingInterval.value_or(std::chrono::seconds(std::max(1, join.ping_interval())));
    m_pingTimeout = m_timings.pingTimeout.value_or(std::chrono::seconds(std::max(2, join.ping_timeout())));
    m_pingTimer.start(interval);
    m_sinceLastMessage.restart();

    WebrtcPeer::Settings settings;
    settings.addLoopback = m_loopback;
    if (!m_loopback) {
        for (const auto &server : join.ice_servers()) {
            for (const auto &url : server.urls())
                settings.iceServerUrls.append(text(url));
            // A server without a username, such as plain STUN, leaves the credentials found
            // earlier in place instead of emptying them.
            if (!server.username().empty()) {
                settings.turnUsername = text(server.username());
                settings.turnCredential = text(server.credential());
            }
        }
    }
    m_subscriber = std::make_unique<WebrtcPeer>(QStringLiteral("subscriber"), settings);
    m_publisher = std::make_unique<WebrtcPeer>(QStringLiteral("publisher"), settings);
    // On this path no handler is connected and no offer is made; m_joined stays false.
    if (m_subscriber->failedToStart() || m_publisher->failedToStart()) {
        m_failure = QStringLiteral("WebRTC is niet beschikbaar (GStreamer webrtcbin ontbreekt)");
        wake();
        return;
    }
    for (WebrtcPeer *peer : {m_subscriber.get(), m_publisher.get()}) {
        const int target = peer == m_subscriber.get() ? lkproto::SUBSCRIBER : lkproto::PUBLISHER;
        // Queued: a handler may tear the peers down, never from inside their own signal.
        QObject::connect(peer, &WebrtcPeer::localCandidate, this,
                         [this, target](const QString &c) { sendCandidate(c, target); }, Qt::QueuedConnection);
        QObject::connect(peer, &WebrtcPeer::stateChanged, this, [this] { checkPrimary(); }, Qt::QueuedConnection);
        QObject::connect(peer, &WebrtcPeer::messageReceived, this,
                         [this](const QString &, const QByteArray &bytes) { onDataMessage(bytes); },
                         Qt::QueuedConnection);
        QObject::connect(peer, &WebrtcPeer::errorOccurred, this, [this](const QString &what) {
            // Only an error while connecting counts here, and it does not replace an earlier
            // reason. After that, checkPrimary() recognises a loss by the peer's state.
            if (m_state == ConnectionState::Connecting && m_failure.isEmpty()) {
                m_failure = QStringLiteral("WebRTC-fout: %1").arg(what);
                wake();
            }
        }, Qt::QueuedConnection);
    }
    QObject::connect(m_subscriber.get(), &WebrtcPeer::localDescription, this,
                     [this](const QString &type, const QString &sdp) {
                         lkproto::SignalRequest request;
                         auto *answer = request.mutable_answer();
                         answer->set_type(type.toStdString());
                         answer->set_sdp(sdp.toStdString());
                         answer->set_id(m_subscriberOfferId);
                         send(request);
                     }, Qt::QueuedConnection);
    QObject::connect(m_publisher.get(), &WebrtcPeer::localDescription, this,
                     [this](const QString &type, const QString &sdp) {
                         lkproto::SignalRequest request;
                         auto *offer = request.mutable_offer();
                         offer->set_type(type.toStdString());
                         offer->set_sdp(sdp.toStdString());
                         send(request);
                     }, Qt::QueuedConnection);

    // Our own channels: reliable is ordered, lossy neither ordered nor retransmitted.
    m_publisher->createDataChannel(QStringLiteral("_reliable"), true, -1);
    m_publisher->createDataChannel(QStringLiteral("_lossy"), false, 0);
    // Offered after the channels exist, so that the first offer already contains the data section,
    // even with no track published.
    m_publisher->createOffer();

    // Set before changed() and wake(), so that code they run sees a completed join.
    m_joined = true;
    emit changed();
    wake();
}

void LivekitRoom::sendCandidate(const QString &candidateInit, int target)
{
    lkproto::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    request.mutable_trickle()->set_target(lkproto::SignalTarget(target));
    send(request);
}

// Runs when either peer changes state but judges only the primary one, named by the server in the
// join; a failure of the other does not end the session here. Any state but Failed merely calls
// wake(), so that waiting code can look again.
void LivekitRoom::checkPrimary()
{
    WebrtcPeer *primary = m_subscriberPrimary ? m_subscriber.get() : m_publisher.get();
    // A queued stateChanged can still be delivered after the peers were torn down.
    if (!primary)
        return;
    if (primary->state() == WebrtcPeer::State::Failed) {
        if (m_state == ConnectionState::Connecting) {
            m_failure = QStringLiteral("de mediaverbinding kwam niet tot stand");
            wake();
        } else {
            markLost();
        }
        return;
    }
    wake();
}

// Takes a partial list: whoever is not named stays as is. However many entries change something,
// changed() is emitted once, after the last of them.
void LivekitRoom::onParticipants(const google::protobuf::RepeatedPtrField<lkproto::ParticipantInfo> &infos)
{
    bool changedAny = false;
    for (const auto &info : infos) {
        const QString sid = text(info.sid());
        if (m_local && sid == m_local->sid()) {
            changedAny |= m_local->apply(info);
            continue;
        }
        const QString identity = text(info.identity());
        // A match on identity alone means that someone came back under a new sid. The branches
        // below compare the sid again to tell this from an ordinary update.
        auto it = std::find_if(m_remotes.begin(), m_remotes.end(), [&](LivekitParticipant *p) {
            return p->sid() == sid || p->identity() == identity;
        });
        if (info.state() == lkproto::ParticipantInfo::DISCONNECTED) {
            // Only the session that left is removed. Say PA_1 was already replaced by PA_2 with
            // the same identity: a late DISCONNECTED for PA_1 still finds PA_2 by identity, but
            // the sids differ and PA_2 stays.
            if (it != m_remotes.end() && (*it)->sid() == sid) {
                LivekitParticipant *gone = *it;
                m_remotes.erase(it);
                // m_speakers holds plain pointers, so the participant must leave it before it is
                // deleted. deleteLater() keeps the object valid until control is back in the event
                // loop, beyond the changed() below.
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
            m_speakers.removeAll(old);
            m_speakerLevels.remove(old->sid());
            old->deleteLater();
            changedAny = true;
        } else if (info.version() == 0 || info.version() >= (*it)->version()) {
            // An update older than the one held is skipped: with version 5 held, 4 is ignored, 5
            // and 6 are applied. Version 0 counts as no version and is applied as it comes.
            changedAny |= (*it)->apply(info);
        }
    }
    if (changedAny) {
        emit changed();
        if (!m_heldPackets.isEmpty())
            releaseHeldPackets();
    }
}

// Deltas: active speakers with their level; inactive ones drop out. Loudest first.
void LivekitRoom::onSpeakers(const lkproto::SpeakersChanged &speakers)
{
    // m_speakerLevels lives on between messages: a speaker not named in this one keeps the last
    // level.
    for (const auto &speaker : speakers.speakers()) {
        const QString sid = text(speaker.sid());
        if (speaker.active())
            m_speakerLevels.insert(sid, speaker.level());
        else
            m_speakerLevels.remove(sid);
    }
    // Rebuilt in full from the levels. A sid without a known participant is left out but keeps its
    // level, so it can count at a later message.
    QList<LivekitParticipant *> next;
    for (auto it = m_speakerLevels.cbegin(); it != m_speakerLevels.cend(); ++it) {
        if (LivekitParticipant *p = findParticipant(it.key()))
            next.append(p);
    }
    // Levels 0.2, 0.7 and 0.5 become 0.7, 0.5, 0.2; equal levels keep the order in which they were
    // collected.
    std::stable_sort(next.begin(), next.end(), [this](LivekitParticipant *a, LivekitParticipant *b) {
        return m_speakerLevels.value(a->sid()) > m_speakerLevels.value(b->sid());
    });
    // Compared before m_speakers is replaced; a different order alone is a change too.
    bool changedAny = next != m_speakers;
    QList<LivekitParticipant *> everyone = m_remotes;
    if (m_local)
        everyone.append(m_local.data());
    // The |= does not short-circuit, so setSpeaking() runs for everyone even when a change is
    // already known. Our own flag is also set by onLevelTick(), from the microphone.
    for (LivekitParticipant *p : everyone)
        changedAny |= p->setSpeaking(next.contains(p));
    m_speakers = next;
    if (changedAny)
        emit changed();
}

// Updates for unknown sids are skipped, and changed() follows only if some participant's quality
// really became different.
void LivekitRoom::onQuality(const lkproto::ConnectionQualityUpdate &update)
{
    bool changedAny = false;
    for (const auto &info : update.updates()) {
        if (LivekitParticipant *p = findParticipant(text(info.participant_sid())))
            changedAny |= p->setQuality(qualityFromWire(info.quality()));
    }
    if (changedAny)
        emit changed();
}

} // namespace kv::room::lk
