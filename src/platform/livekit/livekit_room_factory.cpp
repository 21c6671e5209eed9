#include "platform/livekit/livekit_room_factory.h"

#include "platform/livekit/engine/rtc_engine.h"
#include "platform/livekit/livekit_room.h"

namespace kv::room {

std::unique_ptr<RoomClient> createLivekitRoom(const RoomOptions &options)
{
    return std::make_unique<lk::LivekitRoom>(options);
}

void prepareLivekitJoin(const QString &url)
{
    lk::RtcEngine::prepareJoin(url);
}

RoomClientFactory livekitRoomFactory()
{
    return [](const RoomOptions &options) { return createLivekitRoom(options); };
}

} // namespace kv::room
