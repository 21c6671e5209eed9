// Data packets of the room: sending, and receiving with the sender known and bounded.
#include "platform/livekit/e2ee/data_packet_crypto.h"
#include "platform/livekit/e2ee/meeting_key.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"

#include <QSet>

namespace kv::room::lk {

QCoro::Task<void> LivekitRoom::publishData(QByteArray payload, bool reliable)
{
    if (m_state != ConnectionState::Connected)
        throw RoomError("niet verbonden");
    // The channel opens a moment after the room is connected (and again after a reconnect).
    QPointer<LivekitRoom> self(this);
    const bool open = co_await m_engine->waitForDataChannel(reliable);
    if (!self || m_disposing)
        throw RoomError("verbinding afgebroken");
    if (!open)
        throw RoomError("datakanaal niet beschikbaar");
    lkproto::DataPacket packet;
    packet.set_kind(reliable ? lkproto::DataPacket::RELIABLE : lkproto::DataPacket::LOSSY);
    packet.mutable_user()->set_payload(payload.constData(), size_t(payload.size()));
    const std::string bytes = packet.SerializeAsString();
    if (!m_engine->sendData(QByteArray(bytes.data(), qsizetype(bytes.size())), reliable))
        throw RoomError("datakanaal niet beschikbaar");
    co_return;
}

void LivekitRoom::onDataPacket(const QByteArray &bytes)
{
    // Also while reconnecting: a resumed session's connections carry on delivering.
    if (m_state == ConnectionState::Disconnected || m_state == ConnectionState::Lost)
        return;
    lkproto::DataPacket packet;
    if (!packet.ParseFromArray(bytes.constData(), int(bytes.size()))
        || (!packet.has_user() && !packet.has_encrypted_packet()))
        return;
    QString identity = QString::fromStdString(packet.participant_identity());
    if (identity.isEmpty() && packet.has_user())
        identity = QString::fromStdString(packet.user().participant_identity());
    if (!identity.isEmpty() && !admit(identity))
        return; // before any decryption work
    const std::optional<QByteArray> decoded = userPayload(packet);
    if (!decoded)
        return;
    const QByteArray &payload = *decoded;
    if (identity.isEmpty()) {
        emit dataReceived(payload, nullptr);
        return;
    }
    // The server tells the others of a participant that publishes nothing only every few
    // seconds, so its first packets can come before its join: they wait for it.
    if (Participant *sender = findRemoteByIdentity(identity); sender && !m_heldPerSender.contains(identity)) {
        emit dataReceived(payload, sender);
        return;
    }
    hold(identity, payload);
}

// The user payload of a packet: as sent, or from its encrypted form (newer official clients
// encrypt data with the meeting key). Nothing for other packets, or one that does not
// decrypt with our key.
std::optional<QByteArray> LivekitRoom::userPayload(const lkproto::DataPacket &packet)
{
    if (packet.has_user()) {
        const std::string &raw = packet.user().payload();
        return QByteArray(raw.data(), qsizetype(raw.size()));
    }
    if (!packet.has_encrypted_packet() || !m_key)
        return std::nullopt;
    std::optional<QByteArray> payload = e2ee::decryptDataPacket(packet.encrypted_packet(), m_key->ring());
    if (!payload)
        qCDebug(lcLkE2ee) << "an encrypted data packet did not decrypt; dropped";
    return payload;
}

// A sender may send a burst and then a steady rate; beyond that its packets are dropped
// before they cost the user-interface thread anything.
bool LivekitRoom::admit(const QString &identity)
{
    if (!m_budgets.contains(identity) && m_budgets.size() >= 4 * kMaxHeldPackets)
        m_budgets.clear(); // identities of a long call: start afresh rather than grow
    SenderBudget &budget = m_budgets[identity];
    if (!budget.refilled.isValid()) {
        budget.refilled.start();
    } else {
        const double seconds = double(budget.refilled.restart()) / 1000.0;
        budget.tokens = std::min<double>(kSenderBurst, budget.tokens + seconds * kSenderRatePerSecond);
    }
    if (budget.tokens < 1.0) {
        qCDebug(lcLkRoom) << "data from a sender over its rate dropped";
        return false;
    }
    budget.tokens -= 1.0;
    return true;
}

void LivekitRoom::hold(const QString &identity, const QByteArray &payload)
{
    int &count = m_heldPerSender[identity];
    if (count >= kMaxHeldPerSender || m_heldPackets.size() >= kMaxHeldPackets) {
        if (count == 0)
            m_heldPerSender.remove(identity);
        qCDebug(lcLkRoom) << "held packet dropped: too many from an unknown sender";
        return;
    }
    ++count;
    m_heldPackets.append({identity, payload, QDeadlineTimer(m_timings.unknownSenderWait)});
    if (!m_heldTimer.isActive())
        m_heldTimer.start(std::chrono::milliseconds(200));
}

// Hands on held packets whose sender is now known, and (without a sender) those that
// waited long enough; each sender's packets keep their order.
void LivekitRoom::releaseHeldPackets()
{
    const QList<HeldPacket> held = std::exchange(m_heldPackets, {});
    m_heldPerSender.clear();
    QSet<QString> stillWaiting;
    QHash<QString, LivekitParticipant *> senders;
    for (const HeldPacket &packet : held) {
        auto found = senders.find(packet.identity);
        if (found == senders.end())
            found = senders.insert(packet.identity, findRemoteByIdentity(packet.identity));
        LivekitParticipant *sender = found.value();
        if (!stillWaiting.contains(packet.identity) && (sender || packet.deadline.hasExpired())) {
            emit dataReceived(packet.payload, sender);
            if (m_disposing || m_state == ConnectionState::Disconnected)
                return; // a handler left the room
        } else {
            stillWaiting.insert(packet.identity);
            m_heldPackets.append(packet);
            ++m_heldPerSender[packet.identity];
        }
    }
    if (m_heldPackets.isEmpty())
        m_heldTimer.stop();
}

} // namespace kv::room::lk
