// The connection banner and starting again once the room has given up.
#include "screens/livekit_call_state.h"

namespace kv {

using room::ConnectionState;

QString LivekitCallState::connectionBanner() const
{
    switch (m_connection) {
    case ConnectionState::Lost:
        return QStringLiteral("Verbinding verbroken");
    case ConnectionState::Reconnecting:
        // Short blips pass without a word.
        return m_reconnectGraceOver ? QStringLiteral("Verbinding herstellen…") : QString();
    case ConnectionState::Disconnected:
    case ConnectionState::Connecting:
    case ConnectionState::Connected:
        break;
    }
    return {};
}

void LivekitCallState::_onConnectionChange()
{
    const ConnectionState now = m_room ? m_room->connectionState() : ConnectionState::Disconnected;
    if (now == m_connection)
        return;
    m_connection = now;
    m_reconnectGraceOver = false;
    if (now == ConnectionState::Reconnecting)
        m_reconnectGraceTimer.start(m_reconnectGrace);
    else
        m_reconnectGraceTimer.stop();
    if (now == ConnectionState::Lost) {
        setStatus(QStringLiteral("Verbinding verbroken"));
        _giveUpWaitingChat();
    }
    emit connectionChanged();
    if (now == ConnectionState::Connected)
        _sendWaitingChat();
}

void LivekitCallState::_onReconnectGraceOver()
{
    if (m_connection != ConnectionState::Reconnecting || !shown())
        return;
    m_reconnectGraceOver = true;
    emit connectionChanged();
}

QCoro::Task<void> LivekitCallState::_reconnect()
{
    if (!shown() || m_connection != ConnectionState::Lost)
        co_return;
    auto g = guard();
    // The given-up room goes as it does when the screen closes; chat, hands and reactions stay.
    dropRoom();
    m_connection = ConnectionState::Disconnected;
    emit connectionChanged();
    _redraw();
    co_await _start();
    // A start that did not get through leaves the way to try again (its error stays in status).
    if (g && m_connection != ConnectionState::Connected) {
        m_connection = ConnectionState::Lost;
        emit connectionChanged();
    }
}

} // namespace kv
