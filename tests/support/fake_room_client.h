#pragma once
#include "platform/room_client.h"

#include <QPointer>
#include <QStringList>
#include <QColor>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <coroutine>
#include <optional>

namespace kv::test {

// A scriptable stand-in for the LiveKit room, for tests of the call screen. Records what the
// screen asks of it in a journal shared with the other recording fakes, so tests can check
// the order of things ("connect", "mic on", "disconnect", "dispose", ...).

class FakeTrack : public room::LocalTrack {
    Q_OBJECT
public:
    explicit FakeTrack(room::TrackKind kind, QObject *parent = nullptr) : room::LocalTrack(parent), m_kind(kind) {}
    room::TrackKind kind() const override { return m_kind; }
    // Like the room's tracks, it takes only QVideoSinks.
    void addVideoSink(QObject *sink) override
    {
        if (auto *videoSink = qobject_cast<QVideoSink *>(sink))
            sinks.append(videoSink);
    }
    void removeVideoSink(QObject *sink) override
    {
        auto *videoSink = qobject_cast<QVideoSink *>(sink);
        if (videoSink && sinks.removeAll(videoSink) > 0)
            videoSink->setVideoFrame(QVideoFrame());
    }
    QList<QPointer<QVideoSink>> sinks;
    // Paints every attached sink in one colour (for screenshots of the grid).
    void showColour(const QColor &colour, QSize size = QSize(320, 180));

private:
    room::TrackKind m_kind;
};

class FakePublication : public room::Publication {
    Q_OBJECT
public:
    FakePublication(QString sid, room::TrackKind kind, room::TrackSource source, QObject *parent = nullptr);
    QString sid() const override { return m_sid; }
    room::TrackKind kind() const override { return m_kind; }
    room::TrackSource source() const override { return m_source; }
    bool muted() const override { return m_muted; }
    room::Track *track() const override { return m_track; }
    bool undecryptable() const override { return m_undecryptable; }

    void setMuted(bool muted);
    void setUndecryptable(bool undecryptable);
    // Gives the publication a track of its kind, owned by it (as when subscribed).
    FakeTrack *subscribe();
    void unsubscribe();
    FakeTrack *fakeTrack() const { return m_track; }

private:
    QString m_sid;
    room::TrackKind m_kind;
    room::TrackSource m_source;
    bool m_muted = false;
    bool m_undecryptable = false;
    QPointer<FakeTrack> m_track;
};

class FakeParticipant : public room::Participant {
    Q_OBJECT
public:
    FakeParticipant(QString sid, QString identity, QString name, bool local, QObject *parent = nullptr);
    QString sid() const override { return m_sid; }
    QString identity() const override { return m_identity; }
    QString name() const override { return m_name; }
    bool speaking() const override { return m_speaking; }
    room::ConnectionQuality quality() const override { return m_quality; }
    bool isLocal() const override { return m_local; }
    QList<room::Publication *> publications() const override;

    void setName(const QString &name);
    void setSpeaking(bool speaking);
    void setQuality(room::ConnectionQuality quality);
    // Adds a publication; subscribed (with a track) unless told otherwise.
    FakePublication *publish(room::TrackSource source, bool muted = false, bool subscribed = true);
    void unpublish(FakePublication *publication);
    FakePublication *publicationFor(room::TrackSource source) const;
    QList<FakePublication *> fakePublications() const { return m_publications; }

private:
    QString m_sid, m_identity, m_name;
    bool m_local;
    bool m_speaking = false;
    room::ConnectionQuality m_quality = room::ConnectionQuality::Good;
    QList<FakePublication *> m_publications;
};

class FakeRoomClient : public room::RoomClient {
    Q_OBJECT
public:
    FakeRoomClient(room::RoomOptions options, QStringList *journal, QObject *parent = nullptr);
    ~FakeRoomClient() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> setE2eeEnabled(bool on) override;
    room::Participant *localParticipant() const override { return m_local; }
    QList<room::Participant *> remoteParticipants() const override;
    QList<room::Participant *> activeSpeakers() const override;
    room::ConnectionState connectionState() const override { return m_state; }
    QCoro::Task<void> setMicrophoneEnabled(bool on) override;
    QCoro::Task<void> setCameraEnabled(bool on) override;
    QCoro::Task<void> setScreenShareEnabled(bool on) override;
    QCoro::Task<std::shared_ptr<room::LocalTrack>> createScreenShareTrack(QString sourceId,
                                                                         room::ScreenShareCaptureOptions options) override;
    QCoro::Task<room::Publication *> publishVideoTrack(std::shared_ptr<room::LocalTrack> track) override;
    QCoro::Task<void> unpublishTrack(QString publicationSid) override;
    QCoro::Task<void> stopTrack(std::shared_ptr<room::LocalTrack> track) override;
    QCoro::Task<void> publishData(QByteArray payload, bool reliable) override;
    QCoro::Task<void> disconnect() override;
    QList<DeviceInfo> devices(DeviceKind kind) const override { return deviceLists.value(kind); }
    QString activeDevice(DeviceKind kind) const override { return activeDevices.value(kind); }
    // Records the choice and makes it the active one; raises chooseError when set.
    void chooseDevice(DeviceKind kind, const QString &id) override;
    double microphoneLevel() const override { return micLevel; }

    // --- scripting
    room::RoomOptions options;
    QString localIdentity = QStringLiteral("me-id");
    QString localName = QStringLiteral("Ik Zelf");
    std::optional<QString> connectError, e2eeError, micError, camError, publishError;
    // Makes every call that ends a screen share fail (unpublish, stop track, screen share off).
    std::optional<QString> stopShareError;
    // Makes publishData() fail (the packet is still recorded as attempted in the journal).
    std::optional<QString> dataError;
    // While set, publishData() waits until the room is disposed, then fails.
    bool holdData = false;
    // The connection as the room reports it (reconnecting, given up, back), with changed().
    void setConnectionState(room::ConnectionState state);
    // While set, connect() waits for releaseConnect(). A room disposed meanwhile ends the
    // wait with an error, as a real one does.
    bool holdConnect = false;
    void releaseConnect();
    // While set, setMicrophoneEnabled()/setCameraEnabled() wait for releaseMedia().
    bool holdMedia = false;
    void releaseMedia();

    FakeParticipant *addRemote(const QString &identity, const QString &name);
    void removeRemote(FakeParticipant *participant);
    void setSpeakers(const QList<FakeParticipant *> &speakers);
    // A packet as if from the data channel; sender may be null (sent by the server).
    void deliver(const QByteArray &payload, room::Participant *sender) { emit dataReceived(payload, sender); }
    // Tells the listener that something changed.
    void notify() { emit changed(); }
    // Devices as the platform would list them; setDevices tells the listener.
    QHash<DeviceKind, QList<DeviceInfo>> deviceLists;
    QHash<DeviceKind, QString> activeDevices;
    std::optional<QString> chooseError;
    double micLevel = 0;
    void setMicLevel(double level)
    {
        micLevel = level;
        emit microphoneLevelChanged();
    }
    void setDevices(DeviceKind kind, const QList<DeviceInfo> &list)
    {
        deviceLists[kind] = list;
        emit devicesChanged();
    }

    // --- what was asked
    QString connectedUrl, connectedToken;
    int connects = 0;
    int disconnects = 0;
    QList<QPair<QByteArray, bool>> published; // payload, reliable
    QList<bool> micCalls, camCalls;
    QList<QPair<DeviceKind, QString>> chosenDevices;
    std::optional<room::ScreenShareCaptureOptions> screenOptions; // of the last screen track
    // Whether the screen still listened when disconnect() was called.
    bool listenedAtDisconnect = false;
    FakeParticipant *fakeLocal() const { return m_local; }

signals:
    void connectReleased();
    void mediaReleased();

private:
    // A held operation: suspended until released, resumed from the event loop.
    struct Hold {
        QList<std::coroutine_handle<>> *waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { waiters->append(waiter); }
        void await_resume() const noexcept {}
    };
    static void resumeAll(QList<std::coroutine_handle<>> &waiters);
    QList<std::coroutine_handle<>> m_connectWaiters, m_mediaWaiters, m_dataWaiters;

    void log(const QString &entry);
    QStringList *m_journal;
    room::ConnectionState m_state = room::ConnectionState::Disconnected;
    QPointer<FakeParticipant> m_local;
    QList<FakeParticipant *> m_remotes;
    QList<QPointer<FakeParticipant>> m_speakers;
    int m_nextSid = 1;
};

// Makes FakeRoomClients for AppServices::roomFactory and keeps track of them.
struct FakeRoomFactory {
    QStringList *journal = nullptr;
    QList<QPointer<FakeRoomClient>> rooms;
    QList<room::RoomOptions> options;
    // Runs on every new room before the screen gets it (set errors, holds, local name...).
    std::function<void(FakeRoomClient &)> prepare;
    room::RoomClientFactory factory();
    FakeRoomClient *last() const { return rooms.isEmpty() ? nullptr : rooms.last().data(); }
};

} // namespace kv::test
