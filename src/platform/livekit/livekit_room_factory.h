#pragma once
#include "platform/room_client.h"

namespace kv::room {

// Creates our LiveKit room client; the composition root hands it to the call screen.
std::unique_ptr<RoomClient> createLivekitRoom(const RoomOptions &options);
RoomClientFactory livekitRoomFactory();
// Makes the peer connection of the next join ahead (RtcEngine::prepareJoin).
void prepareLivekitJoin(const QString &url);

} // namespace kv::room
