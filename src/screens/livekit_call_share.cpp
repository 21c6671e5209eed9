// Screen sharing from the control bar, the banner and the native host's overlay.
#include "platform/share_overlay_channel.h"
#include "screens/livekit_call_state.h"

namespace kv {

QCoro::Task<void> LivekitCallState::_toggleScreenShare()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    // Starting a share (source picker, capture, publication) is built on top of this state:
    // it sets m_screenTrack, m_screenPub, calls _showShareOverlay() and sets m_sharing.
    co_return;
}

void LivekitCallState::_showShareOverlay()
{
    if (auto *overlay = services().shareOverlay)
        overlay->invoke(QStringLiteral("show"));
}

void LivekitCallState::_hideShareOverlay()
{
    if (auto *overlay = services().shareOverlay)
        overlay->invoke(QStringLiteral("hide"));
}

} // namespace kv
