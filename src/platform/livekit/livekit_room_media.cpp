// The room's media operations, carried out by its RoomMedia.
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/engine/rtc_engine.h"
#include "platform/livekit/local_devices.h"
#include "platform/livekit/room_media.h"

namespace kv::room::lk {

// A meeting with a key encrypts from its first frame on, so switching on only confirms it;
// switching off is refused: nothing is ever sent in the clear in such a meeting.
QCoro::Task<void> LivekitRoom::setE2eeEnabled(bool on)
{
    if (on && !m_key)
        throw RoomError("deze vergadering heeft geen sleutel voor end-to-end-versleuteling");
    if (!on && m_key)
        throw RoomError("in een versleutelde vergadering blijft media versleuteld");
    co_return;
}

int LivekitRoom::receivingElementCount(const char *factory) const
{
    return m_media->receivingElementCount(factory);
}

bool LivekitRoom::singlePeerConnection() const
{
    return m_engine && m_engine->publisher() && m_engine->singlePeerConnection();
}

QCoro::Task<void> LivekitRoom::setMicrophoneEnabled(bool on)
{
    requireConnected();
    startLevelWatch();
    co_await m_media->setSourceEnabled(TrackSource::Microphone, on);
}

QCoro::Task<void> LivekitRoom::setCameraEnabled(bool on)
{
    requireConnected();
    co_await m_media->setSourceEnabled(TrackSource::Camera, on);
}

QCoro::Task<void> LivekitRoom::setScreenShareEnabled(bool on)
{
    requireConnected();
    co_await m_media->setSourceEnabled(TrackSource::ScreenShare, on);
}

QCoro::Task<std::shared_ptr<LocalTrack>> LivekitRoom::createScreenShareTrack(QString sourceId,
                                                                             ScreenShareCaptureOptions options)
{
    requireConnected();
    co_return co_await m_media->createScreenShareTrack(sourceId, options);
}

QCoro::Task<Publication *> LivekitRoom::publishVideoTrack(std::shared_ptr<LocalTrack> track)
{
    requireConnected();
    co_return co_await m_media->publish(std::move(track));
}

QCoro::Task<void> LivekitRoom::unpublishTrack(QString publicationSid)
{
    requireConnected();
    co_await m_media->unpublish(publicationSid);
}

QCoro::Task<void> LivekitRoom::stopTrack(std::shared_ptr<LocalTrack> track)
{
    m_media->stop(track);
    co_return;
}

QList<DeviceInfo> LivekitRoom::devices(DeviceKind kind) const
{
    return m_media->localDevices().list(kind);
}

QString LivekitRoom::activeDevice(DeviceKind kind) const
{
    return m_media->localDevices().active(kind);
}

void LivekitRoom::chooseDevice(DeviceKind kind, const QString &id)
{
    m_media->localDevices().choose(kind, id);
}

} // namespace kv::room::lk
