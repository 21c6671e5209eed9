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
    if (fromOthers && !m_chatOpen) {
        ++m_unread;
        emit unreadChanged();
    }
    _scrollChat();
}

void LivekitCallState::_sendChat()
{
    const QString text = m_chatInput.trimmed();
    // Not connected yet, or nothing typed: the field keeps what is in it.
    if (text.isEmpty() || !m_room || !m_room->localParticipant())
        return;
    const QString name = _ownName();
    _publish(datamsg::encodeChat(name, text), true);
    m_chatInput.clear();
    emit chatInputChanged();
    _appendChatEntry(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}, {QStringLiteral("me"), true}});
}

} // namespace kv
