#include "platform/livekit/livekit_room.h"

#include "core/version_info.h"
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/webrtc_peer.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QSet>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QWebSocket>

namespace kv::room::lk {
namespace {

constexpr int kProtocolVersion = 17;
constexpr int kClientInitiated = 1; // DisconnectReason
const QString kReliable = QStringLiteral("_reliable");
const QString kLossy = QStringLiteral("_lossy");

// ws(s)://host[/prefix] from what the backend or configuration names (ws, wss, http, https).
QUrl baseUrl(const QString &serverUrl)
{
    QUrl url(serverUrl.trimmed());
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl signalUrl(const QUrl &base, const QString &token)
{
    QUrl url = base;
    url.setPath(base.path() + QStringLiteral("/rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), kv::runningVersion().versionText);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    url.setQuery(query);
    return url;
}

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::string bytesOf(const QString &s)
{
    return s.toStdString();
}

} // namespace

LivekitRoom::LivekitRoom(const RoomOptions &options, LivekitTimings timings, QObject *parent)
    : RoomClient(parent)
    , m_options(options)
    , m_timings(timings)
{
    m_pingTimer.callOnTimeout(this, &LivekitRoom::sendPing);
    m_heldTimer.callOnTimeout(this, &LivekitRoom::releaseHeldPackets);
}

LivekitRoom::~LivekitRoom()
{
    m_disposing = true;
    // A connect() or disconnect() still waiting resumes now and gives up.
    if (m_pendingValidate)
        m_pendingValidate->abort();
    resumeWaits();
    if (m_socketOpen && !m_leaving) {
        lkproto::SignalRequest leave;
        leave.mutable_leave()->set_reason(kClientInitiated);
        send(leave);
        m_socket->flush();
    }
    teardown();
}

// ---- connecting ----

QCoro::Task<bool> LivekitRoom::waitUntil(std::function<bool()> done, std::chrono::milliseconds limit,
                                         bool stopOnFailure)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (m_disposing || (stopOnFailure && !m_failure.isEmpty()))
            co_return false;
        const auto left = limit - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0)
            co_return false;
        co_await Wait(this, left);
    }
    co_return true;
}

QCoro::Task<void> LivekitRoom::connect(QString url, QString token)
{
    if (m_state != ConnectionState::Disconnected)
        throw RoomError("de kamer is al verbonden");
    const QUrl base = baseUrl(url);
    if (!base.isValid() || (base.scheme() != QLatin1String("ws") && base.scheme() != QLatin1String("wss")))
        throw RoomError("ongeldig serveradres");
    m_loopback = isLoopbackHost(base.host());
    m_failure.clear();
    m_joined = false;
    m_leaving = false;
    m_socketGone = false;
    clearParticipants();
    setState(ConnectionState::Connecting);

    m_socket = std::make_unique<QWebSocket>();
    QObject::connect(m_socket.get(), &QWebSocket::connected, this, [this] {
        m_socketOpen = true;
        wake();
    });
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &LivekitRoom::onBinaryMessage);
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, this, &LivekitRoom::onSocketClosed);
    QObject::connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        m_socketGone = true;
        wake();
    });
    m_socket->open(signalUrl(base, token));

    const bool joined = co_await waitUntil([this] { return m_joined || m_socketGone; }, m_timings.connect) && m_joined;
    if (m_disposing)
        throw RoomError("verbinding afgebroken");
    if (!joined) {
        const QString failure = m_failure;
        if (m_socketOpen || m_joined) {
            failConnect(failure.isEmpty() ? QStringLiteral("geen antwoord van de server") : failure);
        }
        // The WebSocket handshake was refused: the server's validate endpoint says why.
        teardown();
        const QString reason = co_await refusalReason(url, token);
        if (m_disposing)
            throw RoomError("verbinding afgebroken");
        failConnect(reason.isEmpty() ? (failure.isEmpty() ? QStringLiteral("time-out bij verbinden") : failure)
                                     : reason);
    }

    const bool connected = co_await waitUntil(
        [this] {
            WebrtcPeer *primary = m_subscriberPrimary ? m_subscriber.get() : m_publisher.get();
            return primary && primary->state() == WebrtcPeer::State::Connected;
        },
        m_timings.connect);
    if (m_disposing)
        throw RoomError("verbinding afgebroken");
    if (!connected)
        failConnect(m_failure.isEmpty() ? QStringLiteral("time-out bij het opzetten van de mediaverbinding")
                                        : m_failure);
    setState(ConnectionState::Connected);
}

void LivekitRoom::failConnect(const QString &reason)
{
    if (m_socketOpen) {
        lkproto::SignalRequest leave;
        leave.mutable_leave()->set_reason(kClientInitiated);
        send(leave);
    }
    teardown();
    clearParticipants();
    setState(ConnectionState::Disconnected);
    throw RoomError(reason.toStdString());
}

// Asks GET /rtc/validate why the handshake failed. The server repeats the token in
// its answer; that part is blanked out before the text is shown anywhere.
QCoro::Task<QString> LivekitRoom::refusalReason(QString url, QString token)
{
    QUrl validate = baseUrl(url);
    validate.setScheme(validate.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    validate.setPath(validate.path() + QStringLiteral("/rtc/validate"));
    validate.setQuery(QUrlQuery{{QStringLiteral("access_token"), token}});
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(validate);
    request.setTransferTimeout(int(m_timings.validate.count()));
    QNetworkReply *pending = m_network->get(request);
    m_pendingValidate = pending;
    std::unique_ptr<QNetworkReply> reply(co_await pending);
    if (m_disposing)
        co_return QString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        co_return QStringLiteral("server niet bereikbaar (%1)").arg(reply->errorString());
    QString body = QString::fromUtf8(reply->readAll().left(2000)).trimmed();
    if (!token.isEmpty())
        body.replace(token, QStringLiteral("…"));
    if (status == 200)
        co_return QStringLiteral("de server weigerde de verbinding");
    co_return QStringLiteral("toegang geweigerd (HTTP %1): %2").arg(status).arg(body);
}

// ---- signalling ----

void LivekitRoom::send(const lkproto::SignalRequest &request)
{
    if (!m_socket || !m_socketOpen)
        return;
    const std::string bytes = request.SerializeAsString();
    m_socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void LivekitRoom::onBinaryMessage(const QByteArray &bytes)
{
    lkproto::SignalResponse response;
    if (!response.ParseFromArray(bytes.constData(), int(bytes.size())))
        return;
    m_sinceLastMessage.restart();
    handle(response);
}

void LivekitRoom::onSocketClosed()
{
    m_socketOpen = false;
    m_socketGone = true;
    if (m_leaving || m_disposing) {
        wake();
        return;
    }
    if (m_state == ConnectionState::Connecting) {
        if (m_failure.isEmpty() && m_joined)
            m_failure = QStringLiteral("verbinding met de server verbroken");
        wake();
        return;
    }
    markLost();
}

void LivekitRoom::markLost()
{
    if (m_state != ConnectionState::Connected)
        return;
    m_pingTimer.stop();
    teardown();
    setState(ConnectionState::Lost);
}

void LivekitRoom::sendPing()
{
    if (m_sinceLastMessage.isValid() && std::chrono::milliseconds(m_sinceLastMessage.elapsed()) > m_pingTimeout) {
        if (m_state == ConnectionState::Connecting) {
            m_failure = QStringLiteral("de server antwoordt niet meer");
            wake();
        } else {
            markLost();
        }
        return;
    }
    lkproto::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
    send(ping);
}

void LivekitRoom::setState(ConnectionState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
    wake();
}

// Waiting coroutines resume from the event loop, never inside a handler of the
// socket or a peer connection that teardown() may be about to delete.
void LivekitRoom::wake()
{
    QMetaObject::invokeMethod(this, &LivekitRoom::resumeWaits, Qt::QueuedConnection);
}

void LivekitRoom::resumeWaits()
{
    // A resumed coroutine may start a new wait; that one waits for the next wake-up.
    const QList<Wait *> waiting = m_waits;
    for (Wait *wait : waiting) {
        if (m_waits.contains(wait))
            wait->resume();
    }
}

LivekitRoom::Wait::Wait(LivekitRoom *room, std::chrono::milliseconds limit)
    : m_room(room)
    , m_limit(limit)
{
}

LivekitRoom::Wait::~Wait()
{
    if (m_handle)
        m_room->m_waits.removeOne(this);
}

// Registered only here, where the awaiter has its final address.
void LivekitRoom::Wait::await_suspend(std::coroutine_handle<> handle)
{
    m_handle = handle;
    m_room->m_waits.append(this);
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->callOnTimeout([this] { resume(); });
    m_timer->start(m_limit);
}

void LivekitRoom::Wait::resume()
{
    if (!m_handle)
        return;
    m_room->m_waits.removeOne(this);
    if (m_timer) {
        m_timer->stop();
        m_timer.release()->deleteLater(); // we may be inside its timeout signal
    }
    std::exchange(m_handle, {}).resume();
}

// Stops signalling and both peer connections; their threads are joined here.
void LivekitRoom::teardown()
{
    m_pingTimer.stop();
    m_heldTimer.stop();
    m_heldPackets.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
    m_socketOpen = false;
    m_publisher.reset();
    m_subscriber.reset();
}

// ---- media, which this client does not carry yet ----

QCoro::Task<void> LivekitRoom::setE2eeEnabled(bool on)
{
    if (on)
        throw RoomError("end-to-end-versleuteling van media is in deze versie nog niet beschikbaar");
    co_return;
}

QCoro::Task<void> LivekitRoom::setMicrophoneEnabled(bool on)
{
    if (on)
        throw RoomError("microfoon delen is in deze versie nog niet beschikbaar");
    co_return; // nothing is published, so off holds already
}

QCoro::Task<void> LivekitRoom::setCameraEnabled(bool on)
{
    if (on)
        throw RoomError("camera delen is in deze versie nog niet beschikbaar");
    co_return;
}

QCoro::Task<void> LivekitRoom::setScreenShareEnabled(bool on)
{
    if (on)
        throw RoomError("scherm delen is in deze versie nog niet beschikbaar");
    co_return;
}

QCoro::Task<std::shared_ptr<LocalTrack>> LivekitRoom::createScreenShareTrack(QString, ScreenShareCaptureOptions)
{
    throw RoomError("scherm delen is in deze versie nog niet beschikbaar");
    co_return std::shared_ptr<LocalTrack>();
}

QCoro::Task<Publication *> LivekitRoom::publishVideoTrack(std::shared_ptr<LocalTrack>)
{
    throw RoomError("video publiceren is in deze versie nog niet beschikbaar");
    co_return nullptr;
}

QCoro::Task<void> LivekitRoom::unpublishTrack(QString)
{
    throw RoomError("deze track is niet gepubliceerd");
    co_return;
}

QCoro::Task<void> LivekitRoom::stopTrack(std::shared_ptr<LocalTrack>)
{
    co_return; // no capture runs
}

// ---- data ----

QCoro::Task<void> LivekitRoom::publishData(QByteArray payload, bool reliable)
{
    if (m_state != ConnectionState::Connected || !m_publisher)
        throw RoomError("niet verbonden");
    lkproto::DataPacket packet;
    packet.set_kind(reliable ? lkproto::DataPacket::RELIABLE : lkproto::DataPacket::LOSSY);
    packet.mutable_user()->set_payload(payload.constData(), size_t(payload.size()));
    const std::string bytes = packet.SerializeAsString();
    if (!m_publisher->send(reliable ? kReliable : kLossy, QByteArray(bytes.data(), qsizetype(bytes.size()))))
        throw RoomError("datakanaal niet beschikbaar");
    co_return;
}

void LivekitRoom::onDataMessage(const QByteArray &bytes)
{
    lkproto::DataPacket packet;
    if (!packet.ParseFromArray(bytes.constData(), int(bytes.size())) || !packet.has_user())
        return;
    QString identity = QString::fromStdString(packet.participant_identity());
    if (identity.isEmpty())
        identity = QString::fromStdString(packet.user().participant_identity());
    const std::string &raw = packet.user().payload();
    const QByteArray payload(raw.data(), qsizetype(raw.size()));
    if (identity.isEmpty()) {
        emit dataReceived(payload, nullptr);
        return;
    }
    // The server tells the others of a participant that publishes nothing only every few
    // seconds, so its first packets can come before its join: they wait for it.
    const bool earlierWaiting = std::any_of(m_heldPackets.cbegin(), m_heldPackets.cend(),
                                            [&](const HeldPacket &h) { return h.identity == identity; });
    if (Participant *sender = findRemoteByIdentity(identity); sender && !earlierWaiting) {
        emit dataReceived(payload, sender);
        return;
    }
    m_heldPackets.append({identity, payload, QDeadlineTimer(m_timings.unknownSenderWait)});
    if (!m_heldTimer.isActive())
        m_heldTimer.start(std::chrono::milliseconds(200));
}

LivekitParticipant *LivekitRoom::findRemoteByIdentity(const QString &identity) const
{
    for (LivekitParticipant *p : m_remotes) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

// Hands on held packets whose sender is now known, and (without a sender) those that
// waited long enough; each sender's packets keep their order.
void LivekitRoom::releaseHeldPackets()
{
    const QList<HeldPacket> held = std::exchange(m_heldPackets, {});
    QSet<QString> stillWaiting;
    for (const HeldPacket &packet : held) {
        LivekitParticipant *sender = findRemoteByIdentity(packet.identity);
        if (!stillWaiting.contains(packet.identity) && (sender || packet.deadline.hasExpired())) {
            emit dataReceived(packet.payload, sender);
        } else {
            stillWaiting.insert(packet.identity);
            m_heldPackets.append(packet);
        }
    }
    if (m_heldPackets.isEmpty())
        m_heldTimer.stop();
}

// ---- leaving ----

QCoro::Task<void> LivekitRoom::disconnect()
{
    if (m_state == ConnectionState::Disconnected)
        co_return;
    if (m_state == ConnectionState::Connecting) {
        // connect() is waiting: it fails with this text and cleans up.
        m_failure = QStringLiteral("verbinding afgebroken");
        wake();
        co_await waitUntil([this] { return m_state == ConnectionState::Disconnected; }, m_timings.leave, false);
        co_return;
    }
    if (m_socketOpen) {
        m_leaving = true;
        lkproto::SignalRequest leave;
        leave.mutable_leave()->set_reason(kClientInitiated);
        leave.mutable_leave()->set_action(lkproto::LeaveRequest::DISCONNECT);
        send(leave);
        m_socket->close();
        co_await waitUntil([this] { return !m_socketOpen; }, m_timings.leave);
        if (m_disposing)
            co_return;
    }
    teardown();
    clearParticipants();
    m_leaving = false;
    setState(ConnectionState::Disconnected);
}

// After leaving, the room holds nobody; the objects go once the current event is done.
void LivekitRoom::clearParticipants()
{
    for (LivekitParticipant *p : std::as_const(m_remotes))
        p->deleteLater();
    m_remotes.clear();
    m_speakers.clear();
    m_speakerLevels.clear();
    if (m_local)
        m_local->deleteLater();
    m_local = nullptr;
}

// ---- participants ----

Participant *LivekitRoom::localParticipant() const
{
    return m_local.data();
}

QList<Participant *> LivekitRoom::remoteParticipants() const
{
    return {m_remotes.cbegin(), m_remotes.cend()};
}

QList<Participant *> LivekitRoom::activeSpeakers() const
{
    return {m_speakers.cbegin(), m_speakers.cend()};
}

LivekitParticipant *LivekitRoom::findParticipant(const QString &sid) const
{
    if (m_local && m_local->sid() == sid)
        return m_local.data();
    for (LivekitParticipant *p : m_remotes) {
        if (p->sid() == sid)
            return p;
    }
    return nullptr;
}

} // namespace kv::room::lk
