// Receiving and sending the in-call data messages.
#include "core/data_message.h"
#include "core/reaction_text.h"
#include "screens/livekit_call_state.h"

#include <QJsonObject>

namespace kv {

namespace {

QCoro::Task<void> publishDetached(QPointer<room::RoomClient> roomClient, QByteArray payload, bool reliable)
{
    if (!roomClient)
        co_return;
    try {
        co_await roomClient->publishData(std::move(payload), reliable);
    } catch (...) {
        // The sender's own screen already shows the effect.
    }
}

QCoro::Task<void> switchMicrophoneOff(QPointer<room::RoomClient> roomClient)
{
    try {
        co_await roomClient->setMicrophoneEnabled(false);
    } catch (...) {
    }
}

} // namespace

void LivekitCallState::_publish(QByteArray payload, bool reliable)
{
    publishDetached(m_room.get(), std::move(payload), reliable);
}

QString LivekitCallState::_ownName() const
{
    const room::Participant *local = m_room ? m_room->localParticipant() : nullptr;
    const QString name = local ? local->name() : QString();
    return name.isEmpty() ? QStringLiteral("ik") : name;
}

void LivekitCallState::_onData(const QByteArray &payload, room::Participant *sender)
{
    if (!shown())
        return;
    const std::optional<datamsg::Message> msg = datamsg::decode(payload);
    if (!msg || !sender)
        return; // malformed, or sent by the server: dropped without a word
    const QString from = sender->identity();
    const bool haveLocal = m_room && m_room->localParticipant();

    switch (msg->kind) {
    case datamsg::Kind::Hand:
        m_hands.insert(from, msg->up);
        emit handsChanged();
        _redraw();
        break;
    case datamsg::Kind::React:
        // Only a few emoji fit on a tile; anything longer or other is not drawn at all.
        if (isShowableReaction(msg->text))
            _showReaction(from, msg->text);
        break;
    case datamsg::Kind::LowerHand:
        if (const QString local = localIdentity(); haveLocal && msg->target == local) {
            _publish(datamsg::encodeHand(false), true);
            m_hands.insert(local, false);
            emit handsChanged();
            _redraw();
        }
        break;
    case datamsg::Kind::ModMute:
        // A host's request: the microphone goes off here; nothing is sent in answer, the
        // others see the mute through the room. The user may switch it on again.
        if (haveLocal && msg->target == localIdentity()) {
            switchMicrophoneOff(m_room.get());
            if (m_micOn) {
                m_micOn = false;
                emit micOnChanged();
            }
            _redraw();
        }
        break;
    case datamsg::Kind::Chat:
    case datamsg::Kind::Remote:
    case datamsg::Kind::File: {
        if (msg->kind != datamsg::Kind::File && msg->text.isEmpty())
            break;
        const QString senderName = sender->name();
        ChatModel::Parts entry;
        entry.name = datamsg::authorName(msg->name, senderName, from);
        const QString note = datamsg::authorNote(entry.name, senderName, from, _ownName());
        if (msg->kind == datamsg::Kind::Chat) {
            entry.text = msg->text;
        } else if (msg->kind == datamsg::Kind::Remote) {
            entry.kind = ChatModel::Kind::Remote;
            entry.text = msg->text;
        } else {
            // The file message as received, kept for saving (not taken apart and rebuilt).
            entry.kind = ChatModel::Kind::File;
            entry.file = msg->object;
        }
        _appendChatEntry(std::move(entry), note);
        break;
    }
    case datamsg::Kind::Other:
        break;
    }
}

} // namespace kv
