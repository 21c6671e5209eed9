// Choosing the microphone, camera and output of a call, and remembering the choice.
#include "core/device_choice.h"
#include "platform/settings_store.h"
#include "screens/livekit_call_state.h"
#include "screens/screens_log.h"

namespace kv {

namespace {

// Stored for "the system's default": the store keeps no empty values.
const QString kDefaultDevice = QStringLiteral("standaard");

// The order matters: _rememberedDevices pairs index i here with index i of its own target list, so
// changing one alone would put a camera id in the microphone field.
constexpr DeviceKind kKinds[] = {DeviceKind::Microphone, DeviceKind::Camera, DeviceKind::Speaker};

std::optional<DeviceKind> kindNamed(const QString &name)
{
    if (name == QLatin1String("microphone"))
        return DeviceKind::Microphone;
    if (name == QLatin1String("camera"))
        return DeviceKind::Camera;
    if (name == QLatin1String("speaker"))
        return DeviceKind::Speaker;
    return std::nullopt;
}

} // namespace

// Reads the stored ids one after another. Without a store each field stays empty, which stands for
// the default device, and a StoreError for one kind leaves only that field empty while the loop
// goes on to the next.
QCoro::Task<room::DeviceChoices> LivekitCallState::_rememberedDevices(SettingsStore *settings)
{
    room::DeviceChoices choices;
    if (!settings)
        co_return choices;
    QString *const targets[] = {&choices.microphone, &choices.camera, &choices.speaker};
    for (int i = 0; i < 3; ++i) {
        const DeviceKind kind = kKinds[i];
        QString id;
        try {
            id = (co_await settings->read(deviceSettingsKey(kind))).value_or(QString()).trimmed();
        } catch (const StoreError &) {
            // The default devices then; the call itself does not depend on the store.
        }
        // Undoes the substitution made in _chooseDevice: "standaard" in the store becomes an empty
        // id again.
        if (id == kDefaultDevice)
            id.clear();
        *targets[i] = id;
    }
    co_return choices;
}

void LivekitCallState::_watchDevices(room::RoomClient *room)
{
    // The old connections go first; otherwise a second call would leave the former room's signals
    // arriving too, or the same room's arriving twice.
    disconnect(m_deviceListener);
    disconnect(m_deviceNotices);
    disconnect(m_levelListener);
    m_deviceListener = connect(room, &room::RoomClient::devicesChanged, this, &LivekitCallState::devicesChanged);
    m_deviceNotices = connect(room, &room::RoomClient::deviceNotice, this, &LivekitCallState::showSnack);
    m_levelListener = connect(room, &room::RoomClient::microphoneLevelChanged, this, &LivekitCallState::micLevelChanged);
    emit devicesChanged();
}

QVariantList LivekitCallState::deviceMenu(DeviceKind kind) const
{
    QVariantList menu;
    if (!m_room)
        return menu;
    const QString active = m_room->activeDevice(kind);
    // The tick compares ids, so an empty active id ticks the default entry, which is added first
    // with an empty id.
    auto entry = [&](const QString &id, const QString &name) {
        menu.append(QVariantMap{{QStringLiteral("id"), id},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("checked"), id == active}});
    };
    entry({}, QStringLiteral("Standaardapparaat"));
    for (const DeviceInfo &device : m_room->devices(kind))
        entry(device.id, device.name);
    return menu;
}

void LivekitCallState::chooseDevice(const QString &kind, const QString &id)
{
    if (const auto k = kindNamed(kind))
        _chooseDevice(*k, id);
}

// The room gets the choice first, and one it refuses with a RoomError is never stored. The id
// comes by value because it is still needed when the coroutine runs on later.
QCoro::Task<void> LivekitCallState::_chooseDevice(DeviceKind kind, QString id)
{
    if (!m_room)
        co_return;
    try {
        m_room->chooseDevice(kind, id);
    } catch (const room::RoomError &e) {
        showSnack(QStringLiteral("Fout: ") + QString::fromStdString(e.what()));
        co_return;
    }
    // Sent before the store is written, so the menu follows the room without waiting. After that
    // wait no member is touched, hence no guard.
    emit devicesChanged();
    SettingsStore *settings = services().settings;
    if (!settings)
        co_return;
    try {
        co_await settings->write(deviceSettingsKey(kind), id.isEmpty() ? kDefaultDevice : id);
    } catch (const StoreError &e) {
        qCDebug(lcCall) << "device choice not stored:" << e.what();
    }
}

} // namespace kv
