#pragma once
#include "core/device_choice.h"
#include "platform/room_options.h"

#include <QHash>
#include <QObject>
#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk {

namespace media {
class MediaDevices;
class MicrophoneLevel;
class SwitchableDevice;
} // namespace media

// Which microphone, camera and output the room uses: the user's choice when it is plugged
// in, the system's default otherwise. Hands the send chains and the playback their device
// inside a SwitchableDevice and exchanges it in place when the choice or the devices change.
// Lives on the GUI thread, owned by RoomMedia.
class LocalDevices : public QObject {
    Q_OBJECT
public:
    // chosen: what the user picked before (the settings' ids); "" for the default.
    LocalDevices(media::MediaDevices &devices, const DeviceChoices &chosen);
    ~LocalDevices() override;

    // A new floating element for a chain, with the device to use now; throws RoomError like
    // the seam when there is none. The first one of each kind says when a remembered device
    // was not found.
    GstElement *microphone();
    GstElement *camera(const VideoCaptureOptions &options);
    GstElement *audioOutput();

    // What the microphone delivers now, linear RMS 0..1 (0 without one).
    double microphoneLevel() const;

    QList<DeviceInfo> list(DeviceKind kind) const;
    QString active(DeviceKind kind) const; // "" while the default is used
    // The user's choice, used from now on; a running chain switches at once. Throws
    // RoomError (and keeps the device that runs) when the device cannot be opened.
    void choose(DeviceKind kind, const QString &id);
    // The session ended: the chains are gone.
    void release();

signals:
    void changed();                      // lists or active devices
    void notice(const QString &text);    // for the user: a device fell back or came back

private:
    struct Slot {
        QString chosen;
        QString active;
        QString activeName;
        bool started = false; // the start check (remembered device present?) is done
        std::shared_ptr<media::SwitchableDevice> running;
    };

    GstElement *create(DeviceKind kind, const QString &id);
    GstElement *start(DeviceKind kind);
    void use(DeviceKind kind, const QString &id);
    void onListChanged();

    media::MediaDevices &m_devices;
    std::unique_ptr<media::MicrophoneLevel> m_micLevel;
    QHash<DeviceKind, Slot> m_slots;
    QHash<DeviceKind, QList<DeviceInfo>> m_lists;
    VideoCaptureOptions m_cameraOptions;
};

} // namespace kv::room::lk
