/*
 * Decides which device a call should use and which Dutch notice goes with it, at the start and
 * after each change in the device list. The functions only compute: the caller passes in the list,
 * the user's choice and the running device, and gets back a decision to apply. Devices are matched
 * by id; names serve the notices alone.
 */
#include "core/device_choice.h"

namespace kv {

namespace {

QString kindWord(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Microphone: return QStringLiteral("microfoon");
    case DeviceKind::Camera: return QStringLiteral("camera");
    case DeviceKind::Speaker: return QStringLiteral("luidspreker");
    }
    return {};
}

bool isPresent(const QList<DeviceInfo> &present, const QString &id)
{
    for (const DeviceInfo &device : present) {
        if (device.id == id)
            return true;
    }
    return false;
}

} // namespace

QString deviceName(const QList<DeviceInfo> &present, const QString &id)
{
    for (const DeviceInfo &device : present) {
        if (device.id == id)
            return device.name;
    }
    return {};
}

DeviceDecision deviceAtStart(DeviceKind kind, const QList<DeviceInfo> &present, const QString &remembered)
{
    if (remembered.isEmpty() || isPresent(present, remembered))
        return {remembered, {}};
    return {{}, QStringLiteral("Gekozen %1 niet gevonden, standaardapparaat gebruikt").arg(kindWord(kind))};
}

std::optional<DeviceDecision> deviceAfterChange(DeviceKind kind, const QList<DeviceInfo> &present,
                                                const QString &chosen, const QString &active,
                                                const QString &activeName)
{
    // Tested before the running device's presence, so a returning choice also wins when the
    // fallback vanishes in the same change. Without chosen != active the notice would repeat at
    // every list change.
    if (!chosen.isEmpty() && chosen != active && isPresent(present, chosen))
        return DeviceDecision{chosen, QStringLiteral("%1 weer in gebruik").arg(deviceName(present, chosen))};
    if (active.isEmpty() || isPresent(present, active))
        return std::nullopt;
    // The vanished device is no longer in present, so its name has to come from the caller.
    const QString name = activeName.isEmpty() ? QStringLiteral("De %1").arg(kindWord(kind)) : activeName;
    return DeviceDecision{{}, QStringLiteral("%1 niet gevonden, standaardapparaat gebruikt").arg(name)};
}

QString deviceSettingsKey(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Microphone: return QStringLiteral("microphone_device");
    case DeviceKind::Camera: return QStringLiteral("camera_device");
    case DeviceKind::Speaker: return QStringLiteral("speaker_device");
    }
    return {};
}

} // namespace kv
