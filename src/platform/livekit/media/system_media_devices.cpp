#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/camera_source.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/media_devices.h"
#include "platform/livekit/media/x11_capture_source.h"
#include "platform/room_client.h"

#include <QGuiApplication>
#include <QScreen>

#include <gst/gst.h>

#include <vector>

namespace kv::room::lk::media {

namespace {

// The devices of one class ("Audio/Source", "Video/Source", "Audio/Sink") as the device
// providers see them now; each entry holds a reference.
std::vector<GstRef<GstDevice>> devicesOfClass(const char *deviceClass)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    std::vector<GstRef<GstDevice>> devices;
    if (gst_device_monitor_start(monitor)) {
        GList *list = gst_device_monitor_get_devices(monitor);
        for (GList *it = list; it; it = it->next)
            devices.emplace_back(GST_DEVICE(it->data)); // takes the list's reference
        g_list_free(list);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return devices;
}

bool isFromProvider(GstDevice *device, const char *elementFactory)
{
    GstElement *element = gst_device_create_element(device, nullptr);
    if (!element)
        return false;
    GstElementFactory *factory = gst_element_get_factory(element);
    const bool match = factory && g_strcmp0(GST_OBJECT_NAME(factory), elementFactory) == 0;
    gst_object_unref(gst_object_ref_sink(element));
    return match;
}

class SystemMediaDevices : public MediaDevices {
public:
    GstElement *createMicrophone() override
    {
        const auto devices = devicesOfClass("Audio/Source");
        for (const auto &device : devices) {
            if (isFromProvider(device.get(), "pulsesrc"))
                return makeElement("pulsesrc"); // the default source, following the user's choice
        }
        if (devices.empty())
            throw RoomError("geen microfoon gevonden");
        return gst_device_create_element(devices.front().get(), nullptr);
    }

    GstElement *createCamera(const VideoCaptureOptions &options) override
    {
        for (const auto &device : devicesOfClass("Video/Source")) {
            if (isFromProvider(device.get(), "v4l2src"))
                return makeCameraSource(gst_device_create_element(device.get(), "camera"), options);
        }
        throw RoomError("geen camera gevonden");
    }

    GstElement *createScreen(const QString &sourceId, const ScreenShareCaptureOptions &options) override
    {
        const std::optional<CaptureSourceId> id = CaptureSourceId::parse(sourceId);
        if (!id)
            throw RoomError("onbekende schermbron");
        QRect area;
        if (id->kind == CaptureSourceId::Kind::Screen) {
            const auto screens = QGuiApplication::screens();
            if (id->number >= quint64(screens.size()))
                throw RoomError("scherm niet gevonden");
            const QScreen *screen = screens[qsizetype(id->number)];
            const qreal ratio = screen->devicePixelRatio();
            const QRect logical = screen->geometry();
            area = QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                         QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
        }
        return makeX11CaptureSource({}, *id, area, options.maxFps);
    }

    GstElement *createAudioOutput() override
    {
        for (const auto &device : devicesOfClass("Audio/Sink")) {
            if (isFromProvider(device.get(), "pulsesink"))
                return makeElement("pulsesink");
        }
        qCDebug(lcLkMedia) << "no PulseAudio sink; playing through autoaudiosink";
        return makeElement("autoaudiosink");
    }
};

} // namespace

std::shared_ptr<MediaDevices> systemMediaDevices()
{
    return std::make_shared<SystemMediaDevices>();
}

} // namespace kv::room::lk::media
