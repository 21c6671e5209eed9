#pragma once
#include <QList>
#include <QString>

#include <optional>

namespace kv {

// The three kinds of device a call uses.
enum class DeviceKind { Microphone, Camera, Speaker };

// One device as the platform lists it: id stays the same across unplugging and restarts
// (it is what the settings remember), name is what people recognise.
struct DeviceInfo {
    QString id;
    QString name;
    friend bool operator==(const DeviceInfo &, const DeviceInfo &) = default;
};

// What to use now ("" is the system's default device) and what to tell the user ("" for
// nothing).
struct DeviceDecision {
    QString use;
    QString notice;
    friend bool operator==(const DeviceDecision &, const DeviceDecision &) = default;
};

// At the start of a call: the remembered device when it is plugged in, otherwise the default,
// saying so when something was remembered.
DeviceDecision deviceAtStart(DeviceKind kind, const QList<DeviceInfo> &present, const QString &remembered);

// After the list of devices changed during a call. chosen: the user's choice ("" default);
// active: what runs now; activeName: its name as last listed. Answers what to switch to, or
// nothing when the running device stays: a device that goes away falls back to the default,
// the chosen one coming back takes over again, any other device arriving changes nothing.
std::optional<DeviceDecision> deviceAfterChange(DeviceKind kind, const QList<DeviceInfo> &present,
                                                const QString &chosen, const QString &active,
                                                const QString &activeName);

// The name of a listed device, or "" when it is not listed.
QString deviceName(const QList<DeviceInfo> &present, const QString &id);

// Settings key under which the choice of a kind is remembered.
QString deviceSettingsKey(DeviceKind kind);

} // namespace kv
