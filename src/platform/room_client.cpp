/*
 * Derives a participant's muted state; the first audio publication decides, whatever later ones
 * say.
 */
#include "platform/room_client.h"

namespace kv::room {

bool Participant::isMuted() const
{
    for (const Publication *pub : publications()) {
        if (pub->kind() == TrackKind::Audio)
            return pub->muted();
    }
    return true;
}

} // namespace kv::room
