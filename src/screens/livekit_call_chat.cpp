// The chat list shared by text messages, announced files and remote-help requests.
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
    const bool fromOthers = !entry.value(QStringLiteral("me")).toBool();
    m_chat.append(entry);
    emit chatChanged();
    if (fromOthers && !m_chatOpen) {
        ++m_unread;
        emit unreadChanged();
    }
    _redraw();
    _scrollChat();
}

} // namespace kv
