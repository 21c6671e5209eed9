// Sheets the control bar opens: remote help and the invitation.
#include "screens/livekit_call_state.h"

namespace kv {

void LivekitCallState::_openRemoteHelp()
{
    emit remoteHelpRequested();
}

void LivekitCallState::_shareInvite()
{
    if (!m_joinUrl.isEmpty())
        emit inviteSheetRequested();
}

} // namespace kv
