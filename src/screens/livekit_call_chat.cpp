// The chat list shared by text messages, announced files and remote-help requests.
#include "core/data_message.h"
#include "screens/livekit_call_state.h"

namespace kv {

void LivekitCallState::_openChat()
{
    setChatOpen(true);
    if (m_unread != 0) {
        m_unread = 0;
        emit unreadChanged();
    }
    _redraw();
    _scrollChat();
}

void LivekitCallState::_scrollChat()
{
    emit chatScrollRequested();
}

void LivekitCallState::_appendChatEntry(QVariantMap entry)
{
    _appendChatEntry(std::move(entry), QString());
}

void LivekitCallState::_appendChatEntry(QVariantMap entry, const QString &authorNote)
{
    // One inserted row: the view never rebuilds the list, however long the call has run.
    const bool fromOthers = !entry.value(QStringLiteral("me")).toBool();
    m_chat->append(entry, authorNote);
    _chatEntryAdded(fromOthers);
}

void LivekitCallState::_appendChatEntry(ChatModel::Parts entry, const QString &authorNote)
{
    const bool fromOthers = !entry.me;
    m_chat->append(std::move(entry), authorNote);
    _chatEntryAdded(fromOthers);
}

void LivekitCallState::_chatEntryAdded(bool fromOthers)
{
    if (fromOthers && !m_chatOpen) {
        ++m_unread;
        emit unreadChanged();
    }
    _scrollChat();
}

void LivekitCallState::_sendChat()
{
    using room::ConnectionState;
    const QString text = m_chatInput.trimmed();
    if (text.isEmpty() || !m_room)
        return;
    const ConnectionState state = m_room->connectionState();
    // Not connected yet: the field keeps what is in it. Once the call was up, what is typed is
    // shown, also when it cannot go out.
    const bool wasUp = state == ConnectionState::Reconnecting || state == ConnectionState::Lost;
    if (!m_room->localParticipant() && !wasUp)
        return;
    const QString name = _ownName();
    const bool canWait = (state == ConnectionState::Connected || state == ConnectionState::Reconnecting)
                         && m_waitingChat.size() < kMaxWaitingChat;
    m_chatInput.clear();
    emit chatInputChanged();
    const qint64 key = m_chat->append(
        QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}, {QStringLiteral("me"), true}}, {},
        canWait ? ChatModel::SendState::Waiting : ChatModel::SendState::NotSent);
    _scrollChat();
    if (!canWait)
        return;
    m_waitingChat.append({key, datamsg::encodeChat(name, text)});
    if (state == ConnectionState::Connected)
        _sendWaitingChat();
}

QCoro::Task<void> LivekitCallState::_sendWaitingChat()
{
    // One sender at a time keeps the order.
    if (m_sendingChat)
        co_return;
    auto g = guard();
    m_sendingChat = true;
    const int serial = m_roomSerial;
    while (!m_waitingChat.isEmpty() && m_room && m_room->connectionState() == room::ConnectionState::Connected) {
        // The message stays first in line while it is under way, so giving up marks it too.
        const auto [key, payload] = m_waitingChat.first();
        QPointer<room::RoomClient> roomClient = m_room.get();
        bool sent = true;
        try {
            co_await roomClient->publishData(payload, true);
        } catch (...) {
            sent = false;
        }
        if (!g)
            co_return;
        m_chat->setSendState(key, sent ? ChatModel::SendState::Sent : ChatModel::SendState::NotSent);
        // A room that went meanwhile has a sender of its own (if any).
        if (serial != m_roomSerial)
            co_return;
        if (!m_waitingChat.isEmpty() && m_waitingChat.first().first == key)
            m_waitingChat.removeFirst();
    }
    m_sendingChat = false;
}

void LivekitCallState::_giveUpWaitingChat()
{
    for (const auto &[key, payload] : std::as_const(m_waitingChat))
        m_chat->setSendState(key, ChatModel::SendState::NotSent);
    m_waitingChat.clear();
}

} // namespace kv
