#pragma once
#include "platform/room_client.h"

#include <QLibrary>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QThread;

namespace kv::room {

// Our LiveKit client with GStreamer and protobuf behind it is a module of its own, opened the
// first time a call needs it: the app starts without loading and linking them.
//
// The module exports four C functions: kRoomModuleAbiSymbol answers the interface revision it
// was built against (kRoomModuleAbi), kRoomModuleCreateSymbol makes an unconnected room,
// kRoomModuleWarmUpSymbol does step `n` of readying the media framework (loading what a call
// uses), answering false once there is nothing left to do, and kRoomModulePrepareJoinSymbol
// readies the transport of a join to a server URL ahead of it (RoomJoinPreparer).
inline constexpr int kRoomModuleAbi = 3;
inline constexpr char kRoomModuleAbiSymbol[] = "kv_room_module_abi";
inline constexpr char kRoomModuleCreateSymbol[] = "kv_room_module_create";
inline constexpr char kRoomModuleWarmUpSymbol[] = "kv_room_module_warm_up";
inline constexpr char kRoomModulePrepareJoinSymbol[] = "kv_room_module_prepare_join";
using RoomModuleAbiFn = int (*)();
using RoomModuleCreateFn = RoomClient *(*)(const RoomOptions &);
using RoomModuleWarmUpFn = bool (*)(int step);
using RoomModulePrepareJoinFn = void (*)(const QString &url);

class RoomModule {
public:
    // Tried in order; the first file that exists is opened.
    explicit RoomModule(QStringList candidates);
    // Waits for a preparation under way to end its current step.
    ~RoomModule();
    RoomModule(const RoomModule &) = delete;
    RoomModule &operator=(const RoomModule &) = delete;

    // Where the app looks: beside its executable (a build tree), then in the private library
    // folder of an installation (relative to the executable's folder).
    static QStringList defaultLocations();

    // Opens the module once; later calls answer the first outcome. On false, error() says why.
    // Any thread.
    bool load();
    QString error() const;

    // Opens the module and readies the media framework on a thread of its own, so that the
    // first call does not wait for them and the GUI thread stays free meanwhile. prepared()
    // turns true from this object's thread's event loop once that is done.
    void prepareInBackground();
    bool prepared() const { return m_prepared; }

    // Loads on first use; raises RoomError (the text shown after "Fout: ") when it cannot.
    std::unique_ptr<RoomClient> create(const RoomOptions &options);
    // A factory for AppServices; this object must outlive it.
    RoomClientFactory factory();
    // For AppServices too: does nothing unless the module is loaded already.
    RoomJoinPreparer joinPreparer();

private:
    enum class State { NotTried, Loaded, Failed };
    QStringList m_candidates;
    mutable QMutex m_loading; // guards the four below
    QLibrary m_library;
    State m_state = State::NotTried;
    QString m_error;
    RoomModuleCreateFn m_create = nullptr;
    RoomModuleWarmUpFn m_warmUp = nullptr;
    RoomModulePrepareJoinFn m_prepareJoin = nullptr;
    std::unique_ptr<QThread> m_preparing;
    std::atomic<bool> m_stopping = false;
    bool m_prepared = false;
    QObject m_context; // receives the end of the preparation on this object's thread
};

} // namespace kv::room
