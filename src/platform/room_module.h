#pragma once
#include "platform/room_client.h"

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kv::room {

// Our LiveKit client with GStreamer and protobuf behind it is a module of its own, opened the
// first time a call needs it: the app starts without loading and linking them.
//
// The module exports three C functions: kRoomModuleAbiSymbol answers the interface revision it
// was built against (kRoomModuleAbi), kRoomModuleCreateSymbol makes an unconnected room, and
// kRoomModuleWarmUpSymbol does step `n` of readying the media framework (loading what a call
// uses), answering false once there is nothing left to do.
inline constexpr int kRoomModuleAbi = 2;
inline constexpr char kRoomModuleAbiSymbol[] = "kv_room_module_abi";
inline constexpr char kRoomModuleCreateSymbol[] = "kv_room_module_create";
inline constexpr char kRoomModuleWarmUpSymbol[] = "kv_room_module_warm_up";
using RoomModuleAbiFn = int (*)();
using RoomModuleCreateFn = RoomClient *(*)(const RoomOptions &);
using RoomModuleWarmUpFn = bool (*)(int step);

class RoomModule {
public:
    // Tried in order; the first file that exists is opened.
    explicit RoomModule(QStringList candidates);
    RoomModule(const RoomModule &) = delete;
    RoomModule &operator=(const RoomModule &) = delete;

    // Where the app looks: beside its executable (a build tree), then in the private library
    // folder of an installation (relative to the executable's folder).
    static QStringList defaultLocations();

    // Opens the module once; later calls answer the first outcome. On false, error() says why.
    bool load();
    QString error() const { return m_error; }

    // Opens the module and readies the media framework in small steps from the event loop, so
    // that the first call does not wait for them and the window stays responsive meanwhile.
    void prepareInSteps();
    bool prepared() const { return m_prepared; }

    // Loads on first use; raises RoomError (the text shown after "Fout: ") when it cannot.
    std::unique_ptr<RoomClient> create(const RoomOptions &options);
    // A factory for AppServices; this object must outlive it.
    RoomClientFactory factory();

private:
    enum class State { NotTried, Loaded, Failed };
    QStringList m_candidates;
    QLibrary m_library;
    State m_state = State::NotTried;
    QString m_error;
    RoomModuleCreateFn m_create = nullptr;
    RoomModuleWarmUpFn m_warmUp = nullptr;
    int m_warmUpStep = 0;
    bool m_preparing = false;
    bool m_prepared = false;
    QObject m_context; // ends the steps when this object goes
    void warmUpStep();
};

} // namespace kv::room
