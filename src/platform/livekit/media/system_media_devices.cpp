/*
 * Lists microphones, cameras and speakers through one GStreamer device monitor and builds the
 * source or sink element for a chosen device or screen. The monitor starts at the first query and
 * then stays; its bus messages become a queued change signal on the notifier. Ids come from
 * describe, and the create methods look a given id up in a fresh listing, so a device that has
 * gone is refused with a RoomError. An empty id means the default device.
 */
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

// These class names serve twice: as filters on the monitor and to pick one kind out of its
// combined list.
const char *deviceClass(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Microphone: return "Audio/Source";
    case DeviceKind::Camera: return "Video/Source";
    case DeviceKind::Speaker: return "Audio/Sink";
    }
    return "";
}

QString stringProperty(GstObject *object, const char *name)
{
    // g_object_get warns about a property the object lacks, and not every device provider has the
    // ones asked for here. The empty result is what tells callers that a device is not
    // PulseAudio's.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(object), name))
        return {};
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

QString structureString(const GstStructure *s, const char *field)
{
    const gchar *value = s ? gst_structure_get_string(s, field) : nullptr;
    // The QString copies the text, which belongs to the structure, so the caller may free the
    // structure afterwards; a missing structure or field gives an empty string.
    return QString::fromUtf8(value);
}

// One listed device with the id we remember it by, or none for what is not offered: monitors
// of outputs are no microphones, and only PulseAudio and V4L2 devices can be opened by id.
struct Listed {
    DeviceInfo info;
    GstRef<GstDevice> device;
};

// The prefix of the id records how the device is found again. PulseAudio is recognised first, by
// its internal name; of the rest only cameras are kept. A camera with bus path "usb-1" becomes
// "v4l2:usb-1", whatever its device path is.
std::optional<DeviceInfo> describe(GstDevice *device, DeviceKind kind)
{
    GstStructure *props = gst_device_get_properties(device);
    const QString deviceClassName = structureString(props, "device.class");
    // V4L2 paths change with the plugging order; the bus path (the USB port) does not.
    QString v4l2Id = structureString(props, "device.bus_path");
    if (v4l2Id.isEmpty())
        v4l2Id = structureString(props, "device.path");
    if (props)
        gst_structure_free(props);
    gchar *display = gst_device_get_display_name(device);
    const QString name = QString::fromUtf8(display).left(200);
    g_free(display);

    const QString pulseName = stringProperty(GST_OBJECT(device), "internal-name");
    if (!pulseName.isEmpty()) {
        if (kind == DeviceKind::Microphone && deviceClassName == QLatin1String("monitor"))
            return std::nullopt;
        return DeviceInfo{QStringLiteral("pulse:") + pulseName, name};
    }
    if (kind != DeviceKind::Camera)
        return std::nullopt;
    if (!v4l2Id.isEmpty())
        return DeviceInfo{QStringLiteral("v4l2:") + v4l2Id, name};
    // A camera without any path is still offered, with its display name as id; createCamera then
    // opens the first one listed under that name.
    return DeviceInfo{QStringLiteral("camera:") + name, name};
}

class SystemMediaDevices : public MediaDevices {
public:
    ~SystemMediaDevices() override
    {
        if (!m_monitor)
            return;
        GstBus *bus = gst_device_monitor_get_bus(m_monitor);
        // The handler goes before the monitor stops, so nothing posted during the stop is passed
        // on to the notifier.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_device_monitor_stop(m_monitor);
        gst_object_unref(m_monitor);
    }

    QList<DeviceInfo> list(DeviceKind kind) override
    {
        QList<DeviceInfo> devices;
        for (const Listed &listed : listed(kind))
            devices.append(listed.info);
        return devices;
    }

    GstElement *createMicrophone(const QString &deviceId) override
    {
        if (deviceId.isEmpty()) {
            // This lookup only shows which provider is in use. With PulseAudio the device itself
            // is dropped and the element gets no device name, so it does not matter that the first
            // one may be an output's monitor.
            GstRef<GstDevice> first = firstDevice(DeviceKind::Microphone);
            if (!first)
                throw RoomError("geen microfoon gevonden");
            // PulseAudio's default source follows the user's choice in the desktop's settings.
            if (isPulse(first.get()))
                return makePulse("pulsesrc", {});
            return gst_device_create_element(first.get(), nullptr);
        }
        // describe gives microphones and speakers nothing but "pulse:" ids, so an id found here
        // always has the prefix that makePulse strips.
        if (!find(DeviceKind::Microphone, deviceId))
            throw RoomError("microfoon niet gevonden");
        return makePulse("pulsesrc", deviceId);
    }

    GstElement *createCamera(const VideoCaptureOptions &options, const QString &deviceId) override
    {
        // The vector holds a reference to each device, which keeps them alive while the element is
        // created.
        const auto devices = listed(DeviceKind::Camera);
        for (const Listed &listed : devices) {
            if (deviceId.isEmpty() || listed.info.id == deviceId)
                return makeCameraSource(gst_device_create_element(listed.device.get(), "camera"), options);
        }
        throw RoomError(deviceId.isEmpty() ? "geen camera gevonden" : "camera niet gevonden");
    }

    GstElement *createScreen(const QString &sourceId, const ScreenShareCaptureOptions &options) override
    {
        const std::optional<CaptureSourceId> id = CaptureSourceId::parse(sourceId);
        if (!id)
            throw RoomError("onbekende schermbron");
        // Stays a null rectangle when the source is not a screen.
        QRect area;
        if (id->kind == CaptureSourceId::Kind::Screen) {
            const auto screens = QGuiApplication::screens();
            // The number is an index into Qt's current screen list, so one equal to the size is
            // already out of range.
            if (id->number >= quint64(screens.size()))
                throw RoomError("scherm niet gevonden");
            const QScreen *screen = screens[qsizetype(id->number)];
            // Qt reports the geometry in device-independent pixels: a logical size of 1920 by 1080
            // at ratio 1.5 becomes 2880 by 1620.
            const qreal ratio = screen->devicePixelRatio();
            const QRect logical = screen->geometry();
            area = QRect(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                         QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
        }
        return makeX11CaptureSource({}, *id, area, options.maxFps);
    }

    GstElement *createAudioOutput(const QString &deviceId) override
    {
        if (!deviceId.isEmpty()) {
            if (!find(DeviceKind::Speaker, deviceId))
                throw RoomError("luidspreker niet gevonden");
            return makePulse("pulsesink", deviceId);
        }
        // Unlike the microphone, a missing speaker is no error here: without a PulseAudio device
        // first in the list, autoaudiosink chooses an output.
        if (GstRef<GstDevice> first = firstDevice(DeviceKind::Speaker); first && isPulse(first.get()))
            return makePulse("pulsesink", {});
        qCDebug(lcLkMedia) << "no PulseAudio sink; playing through autoaudiosink";
        return makeElement("autoaudiosink");
    }

private:
    // Started once and kept: it follows plugging and unplugging and tells us through its bus.
    GstDeviceMonitor *monitor()
    {
        if (m_monitor)
            return m_monitor;
        m_monitor = gst_device_monitor_new();
        for (DeviceKind kind : {DeviceKind::Microphone, DeviceKind::Camera, DeviceKind::Speaker})
            gst_device_monitor_add_filter(m_monitor, deviceClass(kind), nullptr);
        GstBus *bus = gst_device_monitor_get_bus(m_monitor);
        // Set before the start, so that no device message can come in before there is a handler.
        gst_bus_set_sync_handler(bus, &SystemMediaDevices::onBusMessage, notifier(), nullptr);
        gst_object_unref(bus);
        if (!gst_device_monitor_start(m_monitor))
            qCWarning(lcLkMedia) << "device monitor did not start";
        return m_monitor;
    }

    // On the monitor's thread; the notifier lives on the GUI thread and outlives the monitor.
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer notifier)
    {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED
            || type == GST_MESSAGE_DEVICE_CHANGED) {
            // Queued, because the signal must be emitted on the notifier's thread and not on the
            // one that posted the message.
            QMetaObject::invokeMethod(static_cast<DeviceListNotifier *>(notifier), &DeviceListNotifier::changed,
                                      Qt::QueuedConnection);
        }
        return GST_BUS_DROP;
    }

    std::vector<Listed> listed(DeviceKind kind)
    {
        std::vector<Listed> devices;
        GList *list = gst_device_monitor_get_devices(monitor());
        for (GList *it = list; it; it = it->next) {
            GstRef<GstDevice> device(GST_DEVICE(it->data)); // takes the list's reference
            // The monitor returns the devices of all three filters together, so the kind is
            // checked again.
            if (!gst_device_has_classes(device.get(), deviceClass(kind)))
                continue;
            if (auto info = describe(device.get(), kind))
                devices.push_back({*info, std::move(device)});
        }
        // Frees only the list's nodes; the device references were taken over in the loop, also for
        // devices that were skipped.
        g_list_free(list);
        return devices;
    }

    // The first device of that kind, whatever it is (an output's monitor included).
    GstRef<GstDevice> firstDevice(DeviceKind kind)
    {
        GList *list = gst_device_monitor_get_devices(monitor());
        GstRef<GstDevice> first;
        for (GList *it = list; it && !first; it = it->next) {
            // Takes a reference of its own, because the list is freed below together with the
            // references it holds.
            if (gst_device_has_classes(GST_DEVICE(it->data), deviceClass(kind)))
                first.reset(GST_DEVICE(gst_object_ref(it->data)));
        }
        g_list_free_full(list, gst_object_unref);
        return first;
    }

    static bool isPulse(GstDevice *device) { return !stringProperty(GST_OBJECT(device), "internal-name").isEmpty(); }

    bool find(DeviceKind kind, const QString &id)
    {
        for (const Listed &listed : listed(kind)) {
            if (listed.info.id == id)
                return true;
        }
        return false;
    }

    // A PulseAudio element on the given "pulse:" device, or on the default one.
    static GstElement *makePulse(const char *factory, const QString &deviceId)
    {
        GstElement *element = makeElement(factory);
        // Removes the prefix, so "pulse:abc" opens "abc". The temporary byte array lives until
        // g_object_set returns, and the element keeps its own copy of the string.
        if (!deviceId.isEmpty())
            g_object_set(element, "device", deviceId.mid(int(qstrlen("pulse:"))).toUtf8().constData(), nullptr);
        return element;
    }

    GstDeviceMonitor *m_monitor = nullptr;
};

} // namespace

// Each call makes a separate object with its own monitor, which does not start until the first
// device query.
std::shared_ptr<MediaDevices> systemMediaDevices()
{
    return std::make_shared<SystemMediaDevices>();
}

} // namespace kv::room::lk::media
