#pragma once
#include "core/device_choice.h"
#include "platform/room_options.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// Tells, on the GUI thread, that the devices plugged in may have changed.
class DeviceListNotifier : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// The seam through which a room gets its sources and its sound output; handed to the room
// at creation. Every create* returns a new floating element (usually a bin).
class MediaDevices {
public:
    virtual ~MediaDevices() = default;
    // One always "src" pad of raw media (any raw format, rate or size). Throws
    // kv::room::RoomError with a Dutch text when the device is missing
    // ("geen microfoon gevonden", "geen camera gevonden").
    // deviceId: one of list()'s ids, or "" for the system's default device; a device that is
    // gone throws like a missing one.
    virtual GstElement *createMicrophone(const QString &deviceId) = 0;
    virtual GstElement *createCamera(const VideoCaptureOptions &options, const QString &deviceId) = 0;
    // sourceId "screen:<index>" (that Qt screen's area of the X display) or
    // "window:<xid>" (that window), as kv::CaptureSourceId writes them.
    virtual GstElement *createScreen(const QString &sourceId, const ScreenShareCaptureOptions &options) = 0;
    // One "sink" pad taking raw audio: where remote sound is played.
    virtual GstElement *createAudioOutput(const QString &deviceId) = 0;

    // The devices plugged in now, with ids that stay the same across unplugging and restarts.
    virtual QList<DeviceInfo> list(DeviceKind kind) = 0;
    // Its changed() follows list(); owned by the seam.
    DeviceListNotifier *notifier() { return &m_notifier; }

private:
    DeviceListNotifier m_notifier;
};

// This desktop's devices as GStreamer's device monitor sees them: PulseAudio (or PipeWire-Pulse)
// sources (monitors of outputs left out) and sinks, V4L2 cameras, X11 screens and windows. The
// default microphone and output follow the user's default in PulseAudio; the default camera is
// the first one listed.
std::shared_ptr<MediaDevices> systemMediaDevices();

} // namespace kv::room::lk::media
