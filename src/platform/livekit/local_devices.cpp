/*
 * Keeps one slot per device kind and carries it through starts, choices and list changes. The
 * first start checks the remembered choice against the list, opens the device and wraps it in a
 * SwitchableDevice, whose bin goes to the chain. While that runs, choose() and onListChanged()
 * exchange the device through use(), so the chain around it can stay. After release() the slots
 * still know their device, and changes are only recorded until the next start.
 */
#include "platform/livekit/local_devices.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/media_devices.h"
#include "platform/livekit/media/microphone_level.h"
#include "platform/livekit/media/switchable_device.h"
#include "platform/room_client.h"

namespace kv::room::lk {

using media::SwitchableDevice;

namespace {

constexpr DeviceKind kKinds[] = {DeviceKind::Microphone, DeviceKind::Camera, DeviceKind::Speaker};

} // namespace

LocalDevices::LocalDevices(media::MediaDevices &devices, const DeviceChoices &chosen)
    : m_devices(devices)
{
    m_slots[DeviceKind::Microphone].chosen = chosen.microphone;
    m_slots[DeviceKind::Camera].chosen = chosen.camera;
    m_slots[DeviceKind::Speaker].chosen = chosen.speaker;
    for (DeviceKind kind : kKinds)
        m_lists[kind] = m_devices.list(kind);
    // Queued, so that the lists are read from this object's event loop and not inside the
    // notifier's signal.
    connect(m_devices.notifier(), &media::DeviceListNotifier::changed, this, &LocalDevices::onListChanged,
            Qt::QueuedConnection);
}

LocalDevices::~LocalDevices() = default;

GstElement *LocalDevices::create(DeviceKind kind, const QString &id)
{
    switch (kind) {
    case DeviceKind::Microphone: return m_devices.createMicrophone(id);
    case DeviceKind::Camera: return m_devices.createCamera(m_cameraOptions, id);
    case DeviceKind::Speaker: return m_devices.createAudioOutput(id);
    }
    return nullptr;
}

GstElement *LocalDevices::start(DeviceKind kind)
{
    Slot &slot = m_slots[kind];
    QString id = slot.active;
    // Runs once per kind. A later start, for instance after release(), takes slot.active and does
    // not repeat the notice.
    if (!slot.started) {
        slot.started = true;
        const DeviceDecision decision = deviceAtStart(kind, m_lists.value(kind), slot.chosen);
        id = decision.use;
        if (!decision.notice.isEmpty())
            emit notice(decision.notice);
    }
    GstElement *device = nullptr;
    try {
        device = create(kind, id);
    } catch (const RoomError &) {
        // An empty id already was the default, so there is nothing left to fall back on.
        if (id.isEmpty())
            throw;
        // Gone between the listing and now: the default then.
        id.clear();
        device = create(kind, id);
    }
    slot.active = id;
    slot.activeName = deviceName(m_lists.value(kind), id);
    slot.running = std::make_shared<SwitchableDevice>(
        kind == DeviceKind::Speaker ? SwitchableDevice::Direction::Sink : SwitchableDevice::Direction::Source, device);
    emit changed();
    return slot.running->bin();
}

GstElement *LocalDevices::microphone()
{
    // The level meter is built on the switchable bin, and the chain gets the meter's bin: a
    // microphone exchanged later is measured as well.
    m_micLevel = std::make_unique<media::MicrophoneLevel>(start(DeviceKind::Microphone));
    return m_micLevel->bin();
}

double LocalDevices::microphoneLevel() const
{
    return m_micLevel ? m_micLevel->level() : 0.0;
}

GstElement *LocalDevices::camera(const VideoCaptureOptions &options)
{
    // Stored because create() needs the same options when another camera is opened later.
    m_cameraOptions = options;
    return start(DeviceKind::Camera);
}

GstElement *LocalDevices::audioOutput()
{
    return start(DeviceKind::Speaker);
}

QList<DeviceInfo> LocalDevices::list(DeviceKind kind) const
{
    return m_lists.value(kind);
}

QString LocalDevices::active(DeviceKind kind) const
{
    const Slot &slot = m_slots[kind];
    // Before the first start this answers what start() would pick from the current list, without
    // opening anything.
    return slot.started ? slot.active : deviceAtStart(kind, m_lists.value(kind), slot.chosen).use;
}

void LocalDevices::choose(DeviceKind kind, const QString &id)
{
    Slot &slot = m_slots[kind];
    if (slot.running && slot.active != id)
        use(kind, id); // throws before anything changes when the device cannot be opened
    slot.chosen = id;
    // An explicit choice replaces the start check: the next start() tries this id directly.
    slot.started = true;
    slot.active = id;
    slot.activeName = deviceName(m_lists.value(kind), id);
    emit changed();
}

void LocalDevices::use(DeviceKind kind, const QString &id)
{
    Slot &slot = m_slots[kind];
    // create() runs before replace(), so when it throws, the running device and the slot are
    // unchanged.
    slot.running->replace(create(kind, id));
    slot.active = id;
    slot.activeName = deviceName(m_lists.value(kind), id);
    qCDebug(lcLkMedia) << "device in use:" << int(kind) << (id.isEmpty() ? QStringLiteral("default") : id);
}

void LocalDevices::release()
{
    for (Slot &slot : m_slots)
        slot.running.reset();
    m_micLevel.reset();
}

void LocalDevices::onListChanged()
{
    for (DeviceKind kind : kKinds) {
        m_lists[kind] = m_devices.list(kind);
        Slot &slot = m_slots[kind];
        // Nothing was started or chosen yet for this kind; start() will judge the new list itself.
        if (!slot.started)
            continue;
        const auto decision =
            deviceAfterChange(kind, m_lists.value(kind), slot.chosen, slot.active, slot.activeName);
        if (!decision)
            continue;
        if (slot.running) {
            try {
                use(kind, decision->use);
            } catch (const RoomError &error) {
                qCWarning(lcLkMedia) << "device switch failed:" << error.what();
                // The slot keeps its previous device and no notice goes out, while the remaining
                // kinds are still handled.
                continue;
            }
        } else {
            slot.active = decision->use;
            slot.activeName = deviceName(m_lists.value(kind), decision->use);
        }
        if (!decision->notice.isEmpty())
            emit notice(decision->notice);
    }
    emit changed();
}

} // namespace kv::room::lk
