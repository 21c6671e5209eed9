// The functions the app finds in the media module (platform/room_module.h).
#include "platform/livekit/livekit_room_factory.h"
#include "platform/livekit/media_warm_up.h"
#include "platform/room_module.h"

extern "C" Q_DECL_EXPORT int kv_room_module_abi()
{
    return kv::room::kRoomModuleAbi;
}

extern "C" Q_DECL_EXPORT kv::room::RoomClient *kv_room_module_create(const kv::room::RoomOptions &options)
{
    return kv::room::createLivekitRoom(options).release();
}

extern "C" Q_DECL_EXPORT void kv_room_module_prepare_join(const QString &url)
{
    kv::room::prepareLivekitJoin(url);
}

// Readies the media framework step by step (platform/livekit/media_warm_up.h).
extern "C" Q_DECL_EXPORT bool kv_room_module_warm_up(int step)
{
    return kv::room::lk::warmUpMediaStep(step);
}
