#pragma once
#include "core/device_choice.h"
#include "platform/room_options.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kv::room {
Q_NAMESPACE

enum class TrackKind { Audio, Video };
Q_ENUM_NS(TrackKind)
enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };
Q_ENUM_NS(TrackSource)
enum class ConnectionQuality { Unknown, Lost, Poor, Good, Excellent };
Q_ENUM_NS(ConnectionQuality)
enum class ConnectionState { Disconnected, Connecting, Connected, Reconnecting, Lost };
Q_ENUM_NS(ConnectionState)

// Raised by room operations; what() is the text shown after "Fout: ".
struct RoomError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A media track. Video tracks hand their frames to any number of QVideoSinks
// (a QML VideoOutput's videoSink), on the GUI thread.
// The sinks are taken as QObjects, and objects of other classes are ignored: the app and its
// views then need not load Qt Multimedia before a call page shows a video. A sink removed is
// left empty, so that a view handed another track never shows the last picture of this one.
class Track : public QObject {
    Q_OBJECT
    Q_PROPERTY(kv::room::TrackKind kind READ kind CONSTANT)
public:
    using QObject::QObject;
    virtual TrackKind kind() const = 0;
    Q_INVOKABLE virtual void addVideoSink(QObject *sink) = 0;
    Q_INVOKABLE virtual void removeVideoSink(QObject *sink) = 0;
};

// A track captured here (camera, microphone, screen share).
class LocalTrack : public Track {
    Q_OBJECT
public:
    using Track::Track;
};

class Publication : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sid READ sid CONSTANT)
    Q_PROPERTY(kv::room::TrackKind kind READ kind CONSTANT)
    Q_PROPERTY(kv::room::TrackSource source READ source CONSTANT)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(kv::room::Track *track READ track NOTIFY changed)
    Q_PROPERTY(bool undecryptable READ undecryptable NOTIFY changed)
public:
    using QObject::QObject;
    virtual QString sid() const = 0; // the server's track id
    virtual TrackKind kind() const = 0;
    virtual TrackSource source() const = 0;
    virtual bool muted() const = 0;
    virtual Track *track() const = 0; // null until subscribed
    // Its frames arrive but do not decrypt (another key, or none): nothing of it is shown.
    virtual bool undecryptable() const { return false; }
signals:
    void changed();
};

class Participant : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sid READ sid CONSTANT)
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool speaking READ speaking NOTIFY changed)
    Q_PROPERTY(kv::room::ConnectionQuality quality READ quality NOTIFY changed)
    Q_PROPERTY(bool local READ isLocal CONSTANT)
public:
    using QObject::QObject;
    virtual QString sid() const = 0; // server id; participants compare equal by it
    virtual QString identity() const = 0;
    virtual QString name() const = 0;
    virtual bool speaking() const = 0;
    virtual ConnectionQuality quality() const = 0;
    virtual bool isLocal() const = 0;
    virtual QList<Publication *> publications() const = 0; // in the client's order
    // Muted flag of the first audio publication; true when there is none.
    bool isMuted() const;
signals:
    void changed(); // name, speaking, quality, publications or their mute state
};

// One LiveKit room connection. Created unconnected with the room options; owned by the
// call screen. All signals are emitted on the thread that owns the object (the GUI thread).
class RoomClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes when joined and connected; raises RoomError on an unreachable server,
    // a rejected token, a time-out, or when frame encryption was asked for and is unavailable.
    // Remote tracks are subscribed automatically.
    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    // Switches frame encryption on (after connect). May raise.
    virtual QCoro::Task<void> setE2eeEnabled(bool on) = 0;

    virtual Participant *localParticipant() const = 0; // null until connected
    virtual QList<Participant *> remoteParticipants() const = 0;
    virtual QList<Participant *> activeSpeakers() const = 0; // loudest first, local included
    virtual ConnectionState connectionState() const = 0;

    // First "on" creates and publishes the track; later calls mute or unmute it. May raise.
    virtual QCoro::Task<void> setMicrophoneEnabled(bool on) = 0;
    virtual QCoro::Task<void> setCameraEnabled(bool on) = 0;
    // Only "off" is used: removes the screen-share publication.
    virtual QCoro::Task<void> setScreenShareEnabled(bool on) = 0;

    // sourceId as the capture sources list it: "screen:<index>" or "window:<X11 id>"
    // (kv::CaptureSourceId in core/capture_source_id.h reads it back).
    virtual QCoro::Task<std::shared_ptr<LocalTrack>> createScreenShareTrack(QString sourceId,
                                                                            ScreenShareCaptureOptions options) = 0;
    virtual QCoro::Task<Publication *> publishVideoTrack(std::shared_ptr<LocalTrack> track) = 0;
    virtual QCoro::Task<void> unpublishTrack(QString publicationSid) = 0;
    virtual QCoro::Task<void> stopTrack(std::shared_ptr<LocalTrack> track) = 0;

    // Sent to all other participants; reliable is ordered and retried, lossy may drop.
    virtual QCoro::Task<void> publishData(QByteArray payload, bool reliable) = 0;

    // Completes when the connection has ended; waits at most 10 s.
    virtual QCoro::Task<void> disconnect() = 0;

    // The microphones, cameras and outputs plugged in now (devicesChanged tells of changes),
    // the one in use ("" for the system's default) and the user's choice of one. A running
    // track switches to the chosen device in place (same publication); a chosen device that
    // goes away falls back to the default and takes over again when it returns, each told
    // through deviceNotice. choose raises RoomError when the device cannot be opened.
    virtual QList<DeviceInfo> devices(DeviceKind) const { return {}; }
    virtual QString activeDevice(DeviceKind) const { return {}; }
    virtual void chooseDevice(DeviceKind, const QString &) {}
    // What our microphone picks up now, linear RMS 0..1, also while muted (0 without one);
    // microphoneLevelChanged tells of changes, about 20 times a second while it runs. The
    // local participant's speaking flag follows it.
    virtual double microphoneLevel() const { return 0; }

signals:
    // After any change of participants, tracks, mute, speaking, quality or connection.
    void changed();
    // One data packet; sender is null when the packet names no participant.
    void dataReceived(const QByteArray &payload, kv::room::Participant *sender);
    void devicesChanged();
    void microphoneLevelChanged();
    // A short text for the user (a device not found, or back in use).
    void deviceNotice(const QString &text);
};

using RoomClientFactory = std::function<std::unique_ptr<RoomClient>(const RoomOptions &)>;
// Readies the transport of a join to the server at a URL ahead of it, while the token is
// fetched and the call page is made; the join itself stays the room's.
using RoomJoinPreparer = std::function<void(const QString &url)>;

} // namespace kv::room
