#pragma once
#include "core/config.h"
#include "platform/room_client.h"

#include <QDateTime>
#include <functional>

class QNetworkAccessManager;

namespace kv {

class SettingsStore;
class Launcher;
class Clipboard;
class DeepLinkChannel;
class ShareOverlayChannel;
class CaptureSources;
class FilePicker;
class ScreenAwake;

// What the screens need from the outside world, built once by the composition root
// (src/app/main.cpp) or by a test with its own parts. Screens read it through current().
struct AppServices {
    Config config;
    SettingsStore *settings = nullptr;
    QNetworkAccessManager *network = nullptr;
    Launcher *launcher = nullptr;
    Clipboard *clipboard = nullptr;
    DeepLinkChannel *deepLinks = nullptr;
    ShareOverlayChannel *shareOverlay = nullptr;
    CaptureSources *captureSources = nullptr;
    FilePicker *filePicker = nullptr;
    ScreenAwake *screenAwake = nullptr;
    room::RoomClientFactory roomFactory;
    room::RoomJoinPreparer roomPrepare; // may be empty
    // The clock; tests replace it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    static AppServices &current();
    static void install(AppServices *services); // not owned
};

} // namespace kv
