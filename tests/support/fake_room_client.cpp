#include "fake_room_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QMetaMethod>
#include <QVideoFrame>
#include <QVideoFrameFormat>

namespace kv::test {

using room::TrackKind;
using room::TrackSource;

void FakeTrack::showColour(const QColor &colour, QSize size)
{
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    // Format_BGRX8888 wants the bytes B, G, R, X. On a little-endian machine 0xFFRRGGBB is stored
    // that way: red, 0xFFFF0000, becomes 00 00 FF FF.
    const quint32 pixel = 0xFF000000u | colour.rgb();
    for (int y = 0; y < size.height(); ++y) {
        // Rows are found through bytesPerLine(), since a row may be padded beyond width times 4
        // bytes.
        auto *row = reinterpret_cast<quint32 *>(frame.bits(0) + y * frame.bytesPerLine(0));
        for (int x = 0; x < size.width(); ++x)
            row[x] = pixel;
    }
    // The frame must be unmapped before the sinks get it, or they could not map it for reading.
    frame.unmap();
    for (const auto &sink : std::as_const(sinks)) {
        // The list holds QPointers, so a sink destroyed without removeVideoSink() reads as null
        // and is skipped.
        if (sink)
            sink->setVideoFrame(frame);
    }
}

FakePublication::FakePublication(QString sid, TrackKind kind, TrackSource source, QObject *parent)
    : room::Publication(parent)
    , m_sid(std::move(sid))
    , m_kind(kind)
    , m_source(source)
{
}

void FakePublication::setMuted(bool muted)
{
    // Setting the same value again emits nothing, so a test can count real changes.
    if (m_muted == muted)
        return;
    m_muted = muted;
    emit changed();
}

void FakePublication::setUndecryptable(bool undecryptable)
{
    if (m_undecryptable == undecryptable)
        return;
    m_undecryptable = undecryptable;
    emit changed();
}

FakeTrack *FakePublication::subscribe()
{
    // A second call returns the existing track and stays silent.
    if (!m_track) {
        m_track = new FakeTrack(m_kind, this);
        emit changed();
    }
    return m_track;
}

void FakePublication::unsubscribe()
{
    // m_track is a QPointer and becomes null with the delete, so listeners to changed() already
    // see no track. Without a track the delete does nothing.
    delete m_track;
    emit changed();
}

FakeParticipant::FakeParticipant(QString sid, QString identity, QString name, bool local, QObject *parent)
    : room::Participant(parent)
    , m_sid(std::move(sid))
    , m_identity(std::move(identity))
    , m_name(std::move(name))
    , m_local(local)
{
}

QList<room::Publication *> FakeParticipant::publications() const
{
    // A QList of derived pointers does not convert to a QList of base pointers, so the list is
    // built anew.
    QList<room::Publication *> list;
    for (FakePublication *p : m_publications)
        list.append(p);
    return list;
}

void FakeParticipant::setName(const QString &name)
{
    m_name = name;
    emit changed();
}

void FakeParticipant::setSpeaking(bool speaking)
{
    // As the room's participants: a flag that stays says nothing.
    if (m_speaking == speaking)
        return;
    m_speaking = speaking;
    emit changed();
}

void FakeParticipant::setQuality(room::ConnectionQuality quality)
{
    m_quality = quality;
    emit changed();
}

FakePublication *FakeParticipant::publish(TrackSource source, bool muted, bool subscribed)
{
    const TrackKind kind = source == TrackSource::Microphone || source == TrackSource::ScreenShareAudio
                               ? TrackKind::Audio
                               : TrackKind::Video;
    // The first publication of participant PA_1 gets the sid "PA_1-TR1".
    auto *pub = new FakePublication(m_sid + QStringLiteral("-TR") + QString::number(m_publications.size() + 1), kind,
                                    source, this);
    // Mute state and track are set before the publication joins the list, so the participant's
    // changed() shows it complete.
    pub->setMuted(muted);
    if (subscribed)
        pub->subscribe();
    m_publications.append(pub);
    emit changed();
    return pub;
}

void FakeParticipant::unpublish(FakePublication *publication)
{
    m_publications.removeAll(publication);
    // Deletion waits for the event loop, because listeners to changed() may still hold the
    // pointer.
    publication->deleteLater();
    emit changed();
}

FakePublication *FakeParticipant::publicationFor(TrackSource source) const
{
    for (FakePublication *p : m_publications) {
        if (p->source() == source)
            return p;
    }
    return nullptr;
}

FakeRoomClient::FakeRoomClient(room::RoomOptions opts, QStringList *journal, QObject *parent)
    : room::RoomClient(parent)
    , options(std::move(opts))
    , m_journal(journal)
{
    log(QStringLiteral("create"));
}

FakeRoomClient::~FakeRoomClient()
{
    log(QStringLiteral("dispose"));
    // Held operations end (with an error) instead of waiting for good.
    resumeAll(m_connectWaiters);
    // The waiters run after this object is gone. They then find their QPointer null and throw
    // "room disposed".
    resumeAll(m_mediaWaiters);
    resumeAll(m_dataWaiters);
}

void FakeRoomClient::resumeAll(QList<std::coroutine_handle<>> &waiters)
{
    // exchange() empties the list first, so no handle is resumed twice. The application is the
    // context object because a call queued on the room would be dropped with it.
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void FakeRoomClient::releaseConnect()
{
    resumeAll(m_connectWaiters);
    // Arrives before the held calls go on, since their resumption has only been queued.
    emit connectReleased();
}

void FakeRoomClient::releaseMedia()
{
    resumeAll(m_mediaWaiters);
    emit mediaReleased();
}

void FakeRoomClient::log(const QString &entry)
{
    if (m_journal)
        m_journal->append(entry);
}

QCoro::Task<void> FakeRoomClient::connect(QString url, QString token)
{
    ++connects;
    connectedUrl = url;
    connectedToken = token;
    log(QStringLiteral("connect"));
    m_state = room::ConnectionState::Connecting;
    if (holdConnect) {
        // This QPointer lives in the coroutine frame and so outlasts the room. After the wait it
        // must be checked before any member is touched.
        QPointer<FakeRoomClient> self(this);
        co_await Hold{&m_connectWaiters};
        if (!self)
            throw room::RoomError("room disposed");
    }
    if (connectError) {
        // The state falls back without changed(); the caller learns of the failure from the
        // exception.
        m_state = room::ConnectionState::Disconnected;
        throw room::RoomError(connectError->toStdString());
    }
    // The local participant exists from here on. Until connect() succeeds, localParticipant() is
    // null.
    m_local = new FakeParticipant(QStringLiteral("PA_local"), localIdentity, localName, true, this);
    m_state = room::ConnectionState::Connected;
    emit changed();
}

QCoro::Task<void> FakeRoomClient::setE2eeEnabled(bool on)
{
    log(on ? QStringLiteral("e2ee on") : QStringLiteral("e2ee off"));
    if (e2eeError)
        throw room::RoomError(e2eeError->toStdString());
    // co_return makes this function a coroutine, so the throw above is kept in the task and
    // reaches the caller at its co_await.
    co_return;
}

QList<room::Participant *> FakeRoomClient::remoteParticipants() const
{
    QList<room::Participant *> list;
    for (FakeParticipant *p : m_remotes)
        list.append(p);
    return list;
}

QList<room::Participant *> FakeRoomClient::activeSpeakers() const
{
    QList<room::Participant *> list;
    for (const auto &p : m_speakers) {
        // A speaker deleted in the meantime reads as null and is left out.
        if (p)
            list.append(p);
    }
    return list;
}

namespace {

// First "on" publishes, later calls mute or unmute.
void applyMedia(FakeParticipant *local, TrackSource source, bool on)
{
    if (!local)
        return;
    // On, off, on gives one publication that is unmuted, muted and unmuted again. Off as the first
    // call publishes nothing.
    if (FakePublication *pub = local->publicationFor(source))
        pub->setMuted(!on);
    else if (on)
        local->publish(source);
}

} // namespace

QCoro::Task<void> FakeRoomClient::setMicrophoneEnabled(bool on)
{
    // Recorded before the hold, so a test can see the request while it is still pending.
    micCalls.append(on);
    log(on ? QStringLiteral("mic on") : QStringLiteral("mic off"));
    if (holdMedia) {
        QPointer<FakeRoomClient> self(this);
        co_await Hold{&m_mediaWaiters};
        if (!self)
            throw room::RoomError("room disposed");
    }
    // Read after the wait, so a test may still set or clear the error while the call is held.
    if (micError)
        throw room::RoomError(micError->toStdString());
    applyMedia(m_local, TrackSource::Microphone, on);
    emit changed();
}

QCoro::Task<void> FakeRoomClient::setCameraEnabled(bool on)
{
    camCalls.append(on);
    log(on ? QStringLiteral("cam on") : QStringLiteral("cam off"));
    if (holdMedia) {
        QPointer<FakeRoomClient> self(this);
        co_await Hold{&m_mediaWaiters};
        if (!self)
            throw room::RoomError("room disposed");
    }
    if (camError)
        throw room::RoomError(camError->toStdString());
    applyMedia(m_local, TrackSource::Camera, on);
    emit changed();
}

QCoro::Task<void> FakeRoomClient::setScreenShareEnabled(bool on)
{
    log(on ? QStringLiteral("screen on") : QStringLiteral("screen off"));
    if (stopShareError)
        throw room::RoomError(stopShareError->toStdString());
    // Turning on just logs and notifies. The share itself is published through
    // createScreenShareTrack() and publishVideoTrack().
    if (!on && m_local) {
        if (FakePublication *pub = m_local->publicationFor(TrackSource::ScreenShare))
            m_local->unpublish(pub);
    }
    emit changed();
    co_return;
}

QCoro::Task<std::shared_ptr<room::LocalTrack>> FakeRoomClient::createScreenShareTrack(QString sourceId,
                                                                                     room::ScreenShareCaptureOptions opts)
{
    log(QStringLiteral("create screen track ") + sourceId);
    screenOptions = opts;
    if (publishError)
        throw room::RoomError(publishError->toStdString());
    // The track has no QObject parent, so the shared pointer is its one owner.
    co_return std::make_shared<FakeTrack>(TrackKind::Video);
}

QCoro::Task<room::Publication *> FakeRoomClient::publishVideoTrack(std::shared_ptr<room::LocalTrack>)
{
    log(QStringLiteral("publish video"));
    // A scripted error takes precedence; the Dutch text is for a call made before connect() has
    // succeeded.
    if (publishError || !m_local)
        throw room::RoomError(publishError.value_or(QStringLiteral("niet verbonden")).toStdString());
    // The track passed in is not used: publish() gives the publication a FakeTrack of its own.
    FakePublication *pub = m_local->publish(TrackSource::ScreenShare);
    emit changed();
    co_return pub;
}

QCoro::Task<void> FakeRoomClient::unpublishTrack(QString publicationSid)
{
    log(QStringLiteral("unpublish ") + publicationSid);
    if (stopShareError)
        throw room::RoomError(stopShareError->toStdString());
    if (m_local) {
        // fakePublications() returns a copy, so unpublish() can change the participant's list
        // during the loop.
        for (FakePublication *p : m_local->fakePublications()) {
            if (p->sid() == publicationSid)
                m_local->unpublish(p);
        }
    }
    emit changed();
    co_return;
}

QCoro::Task<void> FakeRoomClient::stopTrack(std::shared_ptr<room::LocalTrack>)
{
    log(QStringLiteral("stop track"));
    if (stopShareError)
        throw room::RoomError(stopShareError->toStdString());
    co_return;
}

QCoro::Task<void> FakeRoomClient::publishData(QByteArray payload, bool reliable)
{
    log(QStringLiteral("data"));
    if (holdData) {
        QPointer<FakeRoomClient> self(this);
        // Nothing but the destructor resumes these waiters, so a held packet ends in "room
        // disposed" and never reaches published.
        co_await Hold{&m_dataWaiters};
        if (!self)
            throw room::RoomError("room disposed");
    }
    if (dataError)
        throw room::RoomError(dataError->toStdString());
    // Holds the packets that got through, while the journal also counts the failed attempts.
    published.append({payload, reliable});
    co_return;
}

QCoro::Task<void> FakeRoomClient::disconnect()
{
    ++disconnects;
    // Must be read during the call: it shows whether the screen dropped its connections to these
    // two signals before it hung up.
    listenedAtDisconnect = isSignalConnected(QMetaMethod::fromSignal(&room::RoomClient::changed))
                           || isSignalConnected(QMetaMethod::fromSignal(&room::RoomClient::dataReceived));
    log(listenedAtDisconnect ? QStringLiteral("disconnect while listened to") : QStringLiteral("disconnect"));
    m_state = room::ConnectionState::Disconnected;
    co_return;
}

void FakeRoomClient::setConnectionState(room::ConnectionState state)
{
    m_state = state;
    emit changed();
}

FakeParticipant *FakeRoomClient::addRemote(const QString &identity, const QString &name)
{
    // The number keeps counting after a removal, so someone who joins again with the same identity
    // gets a new sid.
    auto *p = new FakeParticipant(QStringLiteral("PA_") + QString::number(m_nextSid++), identity, name, false, this);
    m_remotes.append(p);
    emit changed();
    return p;
}

void FakeRoomClient::removeRemote(FakeParticipant *participant)
{
    m_remotes.removeAll(participant);
    m_speakers.removeAll(participant);
    emit changed();
    // By now both lists have let go of the participant, and the deferred delete keeps the pointer
    // valid for listeners to changed().
    participant->deleteLater();
}

void FakeRoomClient::setSpeakers(const QList<FakeParticipant *> &speakers)
{
    // As the room does: only those whose flag changes tell of it, and the room tells only when
    // the list or a flag changed.
    bool changedAny = speakers.size() != m_speakers.size();
    for (int i = 0; !changedAny && i < speakers.size(); ++i)
        changedAny = m_speakers[i] != speakers[i];
    auto flag = [&changedAny](FakeParticipant *p, bool speaking) {
        changedAny |= p->speaking() != speaking;
        p->setSpeaking(speaking);
    };
    m_speakers.clear();
    for (FakeParticipant *p : speakers) {
        m_speakers.append(p);
        flag(p, true);
    }
    if (m_local && !speakers.contains(m_local.data()))
        flag(m_local, false);
    for (FakeParticipant *p : m_remotes) {
        if (!speakers.contains(p))
            flag(p, false);
    }
    if (changedAny)
        emit changed();
}

room::RoomClientFactory FakeRoomFactory::factory()
{
    // The lambda keeps a pointer to this factory, which must therefore stay in place as long as
    // rooms are made. It reads journal and prepare at each call, so they may be set after
    // factory().
    return [this](const room::RoomOptions &opts) -> std::unique_ptr<room::RoomClient> {
        auto room = std::make_unique<FakeRoomClient>(opts, journal);
        options.append(opts);
        // The caller owns the room; here a QPointer watches it and turns null when it is disposed.
        // The index in rooms matches the one in options.
        rooms.append(room.get());
        if (prepare)
            prepare(*room);
        return room;
    };
}

void FakeRoomClient::chooseDevice(DeviceKind kind, const QString &id)
{
    chosenDevices.append({kind, id});
    // This is no coroutine, so the exception leaves the call directly. The attempt is already
    // recorded, but the active device stays as it was.
    if (chooseError)
        throw room::RoomError(chooseError->toStdString());
    activeDevices[kind] = id;
    emit devicesChanged();
}

} // namespace kv::test
