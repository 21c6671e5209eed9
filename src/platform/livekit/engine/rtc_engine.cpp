#include "platform/livekit/engine/rtc_engine.h"

#include "platform/livekit/livekit_log.h"
#include "platform/livekit/signal/signal_client.h"
#include "platform/room_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

namespace kv::room::lk {
namespace {

constexpr int kClientInitiated = 1; // DisconnectReason
// Jitter buffer of what we receive: enough for the reordering of an ordinary network; a lost
// packet is given up after this long.
constexpr unsigned kReceiveLatencyMs = 60;
// A stream's first packets need not wait that long: a key frame goes on to its decoder at once
// (a first packet overtaken by its successor costs a key frame request, not a wait).
constexpr unsigned kReceiveFastStartPackets = 1;
const QString kReliable = QStringLiteral("_reliable");
const QString kLossy = QStringLiteral("_lossy");
// Receiving m-lines of the single peer connection's first offer, as LiveKit's web client has
// them: enough for the tracks of a small room to come with the server's first answer.
constexpr int kInitialAudioSections = 3;
constexpr int kInitialVideoSections = 3;
// The most a server can have us add: a large room's tracks, not what a broken server asks.
constexpr int kMaxReceiveSections = 200;
// How long the join response waits for the server's answer and the first connectivity checks
// before the room hears of it anyway.
constexpr std::chrono::milliseconds kJoinWaitsForChecks{1'000};
constexpr int kMaxHeldMessages = 256;

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The peer connection RtcEngine::prepareJoin made ahead of a join. It lives on the GUI thread,
// a child of the application object, and goes with it at the latest.
class PreparedPeer : public QObject {
public:
    explicit PreparedPeer(QObject *parent)
        : QObject(parent)
    {
        stale.setSingleShot(true);
        stale.callOnTimeout(this, &PreparedPeer::drop);
    }

    static PreparedPeer *instance(bool create)
    {
        static QPointer<PreparedPeer> slot;
        if (!slot && create && QCoreApplication::instance())
            slot = new PreparedPeer(QCoreApplication::instance());
        return slot;
    }

    // The waiting peer connection if it suits a server that near; one that does not goes.
    static std::unique_ptr<WebrtcPeer> take(bool loopback)
    {
        PreparedPeer *slot = instance(false);
        if (!slot)
            return nullptr;
        slot->pending = false; // not made yet: this join makes its own
        if (!slot->peer)
            return nullptr;
        if (slot->loopback != loopback) {
            slot->drop();
            return nullptr;
        }
        slot->stale.stop();
        slot->peer->disconnect(slot);
        slot->peer->restartRunningTime();
        return std::move(slot->peer);
    }

    // From the peer's own signal too: it goes only once that has returned.
    void drop()
    {
        stale.stop();
        if (peer)
            peer.release()->deleteLater();
    }

    std::unique_ptr<WebrtcPeer> peer;
    bool loopback = false;
    bool pending = false; // asked for, made at the next turn of the event loop
    QTimer stale;
};

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

QList<IceServer> iceServersOf(const lkproto::JoinResponse &join)
{
    QList<IceServer> servers;
    for (const auto &server : join.ice_servers()) {
        IceServer entry;
        for (const auto &url : server.urls())
            entry.urls.append(text(url));
        entry.username = text(server.username());
        entry.credential = text(server.credential());
        servers.append(entry);
    }
    return servers;
}

lkproto::SignalRequest leaveRequest()
{
    lkproto::SignalRequest leave;
    leave.mutable_leave()->set_reason(kClientInitiated);
    leave.mutable_leave()->set_action(lkproto::LeaveRequest::DISCONNECT);
    return leave;
}

// Our answer to the server's offer `id`, sent from whichever thread made it.
WebrtcPeer::AnswerSender answerVia(std::shared_ptr<SignalOutbox> outbox, quint32 id)
{
    return [outbox = std::move(outbox), id](const QString &sdp) {
        lkproto::SignalRequest request;
        auto *answer = request.mutable_answer();
        answer->set_type("answer");
        answer->set_sdp(sdp.toStdString());
        answer->set_id(id);
        if (outbox->send(request))
            qCDebug(lcLkEngine) << "answer sent to offer" << id;
    };
}

} // namespace

RtcEngine::RtcEngine(LivekitTimings timings, QObject *parent)
    : QObject(parent)
    , m_timings(timings)
{
    m_joinWait.setSingleShot(true);
    m_joinWait.callOnTimeout(this, &RtcEngine::releaseJoin);
}

RtcEngine::~RtcEngine()
{
    m_disposing = true;
    if (m_signal) {
        m_signal->cancelValidation();
        if (m_signal->isOpen() && !m_leaving)
            m_signal->send(leaveRequest());
    }
    // A join(), leave() or addTrack() still waiting resumes now and gives up.
    resumeWaits();
    teardown();
}

// ---- waiting ----

QCoro::Task<bool> RtcEngine::waitUntil(std::function<bool()> done, std::chrono::milliseconds limit, bool stopOnFailure)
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

// Waiting coroutines resume from the event loop, never inside a handler of the
// socket or a peer connection that teardown() may be about to delete.
void RtcEngine::wake()
{
    QMetaObject::invokeMethod(this, &RtcEngine::resumeWaits, Qt::QueuedConnection);
}

void RtcEngine::resumeWaits()
{
    // A resumed coroutine may start a new wait; that one waits for the next wake-up. It may
    // also end the call and have the engine deleted (a leave that was waiting ends, and the
    // room that owned us goes with it): nothing of ours is touched after that.
    const QPointer<RtcEngine> alive(this);
    const QList<Wait *> waiting = m_waits;
    for (Wait *wait : waiting) {
        if (!alive)
            return;
        if (m_waits.contains(wait))
            wait->resume();
    }
}

RtcEngine::Wait::Wait(RtcEngine *engine, std::chrono::milliseconds limit)
    : m_engine(engine)
    , m_limit(limit)
{
}

RtcEngine::Wait::~Wait()
{
    if (m_handle)
        m_engine->m_waits.removeOne(this);
}

// Registered only here, where the awaiter has its final address.
void RtcEngine::Wait::await_suspend(std::coroutine_handle<> handle)
{
    m_handle = handle;
    m_engine->m_waits.append(this);
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->callOnTimeout([this] { resume(); });
    m_timer->start(m_limit);
}

void RtcEngine::Wait::resume()
{
    if (!m_handle)
        return;
    m_engine->m_waits.removeOne(this);
    if (m_timer) {
        m_timer->stop();
        m_timer.release()->deleteLater(); // we may be inside its timeout signal
    }
    std::exchange(m_handle, {}).resume();
}

// ---- joining ----

QCoro::Task<lkproto::JoinResponse> RtcEngine::join(QString url, QString token, bool adaptiveStream)
{
    if (m_state != State::Disconnected)
        throw RoomError("de kamer is al verbonden");
    const QUrl base = SignalClient::baseUrl(url);
    if (!base.isValid() || (base.scheme() != QLatin1String("ws") && base.scheme() != QLatin1String("wss")))
        throw RoomError("ongeldig serveradres");
    m_loopback = isLoopbackHost(base.host());
    m_failure.clear();
    m_lostReason.clear();
    m_endedByServer = false;
    m_joinCancelled = false;
    m_joined = false;
    m_leaving = false;
    m_socketGone = false;
    m_publisherEverConnected = false;
    setState(State::Connecting);

    m_base = base;
    m_token = token;
    m_adaptiveStream = adaptiveStream;
    m_fullReconnectNext = false;

    std::function<bool()> joinAnswered = [this] { return m_joined || m_socketGone; };
    for (;;) {
        openSession();
        const bool joined = co_await waitUntil(joinAnswered, m_timings.connect) && m_joined;
        if (m_disposing)
            throw RoomError("verbinding afgebroken");
        if (joined)
            break;
        const QString failure = m_failure;
        const bool handshakeRefused = m_signal && !m_signal->isOpen() && failure.isEmpty();
        if (!handshakeRefused)
            failJoin(failure.isEmpty() ? QStringLiteral("geen antwoord van de server") : failure);
        // The WebSocket handshake was refused: the server's validate endpoint says why.
        m_signal->abort();
        const QString reason = co_await m_signal->refusalReason(m_socketUrl, token, m_timings.validate);
        if (m_disposing || m_failure == QLatin1String("verbinding afgebroken"))
            failJoin(QStringLiteral("verbinding afgebroken"));
        if (m_singlePc && m_signal->pathMissing()) {
            // A server older than its single peer connection: the two of /rtc.
            qCDebug(lcLkEngine) << "the server has no single peer connection path; joining on /rtc";
            m_noSinglePcPath = true;
            teardown();
            continue;
        }
        failJoin(reason.isEmpty() ? QStringLiteral("time-out bij verbinden") : reason);
    }

    std::function<bool()> primaryUp = [this] {
        WebrtcPeer *primary = m_join.subscriber_primary() ? m_subscriber.get() : m_publisher.get();
        return primary && primary->state() == WebrtcPeer::State::Connected;
    };
    QElapsedTimer clock;
    clock.start();
    for (int retries = m_timings.joinRetries;; --retries) {
        const bool connected = co_await waitUntil(primaryUp, timeLeft(clock));
        if (m_disposing)
            throw RoomError("verbinding afgebroken");
        if (connected)
            break;
        if (retries <= 0 || !mayJoinAgain())
            failJoin(m_failure.isEmpty() ? QStringLiteral("time-out bij het opzetten van de mediaverbinding")
                                         : m_failure);
        // On a lossy path the media connection can fail where a new one succeeds: GStreamer
        // 1.22 sends its DTLS handshake in 256-byte datagrams and retransmits after 1, 2 and
        // 4 s, while the server allows about 10 s after ICE before it ends the session.
        qCDebug(lcLkEngine) << "media connection failed:" << m_failure << "- joining anew";
        clock.restart(); // a new attempt, with its own time
        startNewSession();
        if (m_disposing)
            throw RoomError("verbinding afgebroken");
        openSession();
        const bool again = co_await waitUntil(joinAnswered, timeLeft(clock)) && m_joined;
        if (m_disposing)
            throw RoomError("verbinding afgebroken");
        if (!again)
            failJoin(m_failure.isEmpty() ? QStringLiteral("geen antwoord van de server") : m_failure);
    }
    // The room knows of the join before it is connected (its checks have told it by now).
    const QPointer<RtcEngine> alive(this);
    releaseJoin();
    if (!alive || m_disposing)
        throw RoomError("verbinding afgebroken");
    setState(State::Connected);
    // A copy: QCoro 0.8's return_value(U &&) moves from an lvalue, which would empty m_join.
    co_return lkproto::JoinResponse(m_join);
}

// A new signal socket; what its end means depends on the state: a join or reconnect attempt
// fails, an established session is restored.
void RtcEngine::openSignal(const QUrl &url)
{
    if (m_signal) {
        m_signal->disconnect(this);
        m_signal->abort();
        m_signal.release()->deleteLater();
    }
    m_socketGone = false;
    m_socketOpened = false;
    m_socketUrl = url;
    m_signal = std::make_unique<SignalClient>();
    connect(m_signal.get(), &SignalClient::message, this, &RtcEngine::onMessage);
    connect(m_signal.get(), &SignalClient::opened, this, [this] {
        m_socketOpened = true;
        wake();
    });
    connect(m_signal.get(), &SignalClient::closed, this, [this] {
        m_socketGone = true;
        if (m_leaving || m_disposing) {
            wake();
        } else if (m_state == State::Connecting || m_state == State::Reconnecting) {
            if (m_failure.isEmpty() && m_joined)
                m_failure = QStringLiteral("verbinding met de server verbroken");
            wake();
        } else {
            onTrouble(QStringLiteral("verbinding met de server verbroken"), false, kSignalDisconnected);
        }
    });
    connect(m_signal.get(), &SignalClient::unresponsive, this, [this] {
        if (m_state == State::Connecting || m_state == State::Reconnecting) {
            m_failure = QStringLiteral("de server antwoordt niet meer");
            wake();
        } else {
            onTrouble(QStringLiteral("de server antwoordt niet meer"), false, kSignalDisconnected);
        }
    });
    m_signal->open(url);
}

void RtcEngine::cancelJoin()
{
    if (m_state != State::Connecting)
        return;
    m_failure = QStringLiteral("verbinding afgebroken");
    m_joinCancelled = true;
    if (m_signal)
        m_signal->cancelValidation(); // the validation request must not run on after leaving
    wake();
}

std::chrono::milliseconds RtcEngine::timeLeft(const QElapsedTimer &sinceStart) const
{
    return std::max(std::chrono::milliseconds(0), m_timings.connect - std::chrono::milliseconds(sinceStart.elapsed()));
}

// A media connection that failed is worth a new join; not one that ran out of time, nor a
// join the user or the server ended for good.
bool RtcEngine::mayJoinAgain() const
{
    return !m_failure.isEmpty() && !m_joinCancelled && !m_endedByServer;
}

void RtcEngine::failJoin(const QString &reason)
{
    if (m_signal && m_signal->isOpen())
        m_signal->send(leaveRequest());
    teardown();
    setState(State::Disconnected);
    throw RoomError(reason.toStdString());
}

void RtcEngine::onMessage(const lkproto::SignalResponse &response)
{
    using R = lkproto::SignalResponse;
    switch (response.message_case()) {
    case R::kJoin:
        onJoin(response.join());
        break;
    case R::kOffer:
        qCDebug(lcLkEngine) << "subscriber offer" << response.offer().id();
        ++m_subscriberOffers;
        wake();
        if (m_subscriber && m_signal && !refuseIceRestart(text(response.offer().sdp()))) {
            // The answer leaves from webrtcbin's thread as soon as it is made: it does not
            // wait for a turn of this thread, which may be drawing a frame.
            m_subscriber->applyRemoteOffer(text(response.offer().sdp()),
                                           answerVia(m_signal->outbox(), response.offer().id()));
        }
        break;
    case R::kAnswer:
        if (m_publisher) {
            qCDebug(lcLkEngine) << "answer to our offer" << response.answer().id();
            m_publisher->applyRemoteAnswer(text(response.answer().sdp()));
        }
        break;
    case R::kTrickle: {
        const auto &trickle = response.trickle();
        WebrtcPeer *peer =
            trickle.target() == lkproto::SUBSCRIBER && !m_singlePc ? m_subscriber.get() : m_publisher.get();
        if (peer)
            peer->addRemoteCandidate(text(trickle.candidateinit()));
        break;
    }
    case R::kTrackPublished: {
        const QString cid = text(response.track_published().cid());
        if (m_published.size() < 64)
            m_published.insert(cid, response.track_published().track());
        wake();
        deliver(response);
        break;
    }
    case R::kRequestResponse: {
        const auto &answer = response.request_response();
        if (answer.reason() != lkproto::RequestResponse::OK && answer.reason() != lkproto::RequestResponse::QUEUED) {
            qCDebug(lcLkEngine) << "request refused:" << text(answer.message());
            // A refused track names no cid here; every waiting addTrack() hears it.
            m_publishRefused.insert(QString(), text(answer.message()));
            wake();
        }
        break;
    }
    case R::kMediaSectionsRequirement:
        onMediaSections(response.media_sections_requirement());
        break;
    case R::kReconnect:
        m_resumed = true;
        wake();
        break;
    case R::kRefreshToken:
        // The server renews our token before it expires; a later reconnect uses the new one.
        if (!response.refresh_token().empty() && response.refresh_token().size() < 16 * 1024)
            m_token = text(response.refresh_token());
        break;
    case R::kLeave: {
        // The server ends the session (room closed, removed, duplicate identity, …), or asks us
        // to resume or to join again.
        const auto action = response.leave().action();
        const QString reason = QStringLiteral("de server beëindigde de verbinding");
        if (m_state == State::Connecting) {
            m_endedByServer = action == lkproto::LeaveRequest::DISCONNECT;
            m_failure = reason;
            wake();
        } else if (m_state == State::Reconnecting) {
            // A resume the server cannot carry out (it lost the session) becomes a new join;
            // a new join the server ends for good ends the attempts.
            if (!m_joiningAgain)
                m_fullReconnectNext = true;
            else if (action == lkproto::LeaveRequest::DISCONNECT)
                m_endedByServer = true;
            m_failure = reason;
            wake();
        } else if (action == lkproto::LeaveRequest::RESUME) {
            onTrouble(reason, false, kSignalDisconnected);
        } else if (action == lkproto::LeaveRequest::RECONNECT) {
            onTrouble(reason, true, kSignalDisconnected);
        } else {
            markLost(reason);
        }
        break;
    }
    default:
        deliver(response);
        break;
    }
}

// While the join response waits for the checks, what came after it waits too, in order.
void RtcEngine::deliver(const lkproto::SignalResponse &response)
{
    if (!m_joinHeld) {
        emit signalMessage(response);
        return;
    }
    if (m_heldMessages.size() < kMaxHeldMessages)
        m_heldMessages.append(response);
    else
        qCDebug(lcLkEngine) << "message dropped while the join waits for the checks";
}

// The room hears of the join once the connection's checks are under way: the room's listeners
// (audio playback, the call page's first tiles) take the GUI thread for milliseconds, and the
// server's answer and ICE candidates, which follow the join response, would wait behind them
// (as would ours), and the checks with them. Checking takes far longer than those listeners.
void RtcEngine::releaseJoin()
{
    if (!std::exchange(m_joinHeld, false))
        return;
    m_joinWait.stop();
    const QList<lkproto::SignalResponse> held = std::exchange(m_heldMessages, {});
    const QPointer<RtcEngine> alive(this);
    for (const auto &response : held) {
        if (!alive)
            return;
        emit signalMessage(response);
    }
    wake();
}

void RtcEngine::onJoin(const lkproto::JoinResponse &join)
{
    if (m_joined)
        return;
    m_join = join;
    m_pingInterval = m_timings.pingInterval.value_or(std::chrono::seconds(std::max(1, join.ping_interval())));
    m_pingTimeout = m_timings.pingTimeout.value_or(std::chrono::seconds(std::max(2, join.ping_timeout())));
    m_signal->startPing(m_pingInterval, m_pingTimeout);
    qCDebug(lcLkEngine) << "join response";
    if (m_singlePc) {
        if (!m_publisher) {
            m_failure = QStringLiteral("geen verbinding voor de media");
            wake();
            return;
        }
        // Our offer is applied only now, so that ICE gathers with the servers named here.
        if (!m_loopback)
            m_publisher->setIceServers(iceServersOf(join));
        m_joinOfferHeld = false;
        m_publisher->applyHeldOffer();
    } else {
        createPeers(join);
    }
    if (!m_failure.isEmpty())
        return;
    m_joined = true;
    lkproto::SignalResponse message;
    *message.mutable_join() = join;
    if (m_singlePc) {
        m_joinHeld = true;
        m_heldMessages = {message};
        m_joinWait.start(kJoinWaitsForChecks);
    } else {
        emit signalMessage(message);
    }
    wake();
}

WebrtcPeer::Settings RtcEngine::peerSettings(bool loopback, const lkproto::JoinResponse *join, bool receiving)
{
    WebrtcPeer::Settings settings;
    settings.addLoopback = loopback;
    // A loopback server needs no STUN or TURN; the public ones it names cannot help offline.
    if (join && !loopback)
        settings.iceServers = iceServersOf(*join);
    if (receiving) {
        // What we receive: a remote video's first frame waited webrtcbin's 200 ms before it went
        // on (where the web client shows it ~60 ms after connecting), and speech came that much
        // later.
        settings.receiveLatencyMs = kReceiveLatencyMs;
        settings.receiveFastStartPackets = kReceiveFastStartPackets;
        // (With GStreamer's probation a key frame that fits one packet waited for the next frame.)
        settings.receiveProbation = 0;
    }
    return settings;
}

void RtcEngine::createPeers(const lkproto::JoinResponse &join)
{
    m_subscriberUfrag.clear();
    m_subscriber = std::make_unique<WebrtcPeer>(QStringLiteral("subscriber"), peerSettings(m_loopback, &join, true));
    m_publisher = std::make_unique<WebrtcPeer>(QStringLiteral("publisher"), peerSettings(m_loopback, &join, false));
    if (m_subscriber->failedToStart() || m_publisher->failedToStart()) {
        m_failure = QStringLiteral("WebRTC is niet beschikbaar (GStreamer webrtcbin ontbreekt)");
        wake();
        return;
    }
    connectPeer(m_subscriber.get(), lkproto::SUBSCRIBER);
    connectPeer(m_publisher.get(), lkproto::PUBLISHER);
    connectPublisher();
    connect(m_subscriber.get(), &WebrtcPeer::incomingStream, this, &RtcEngine::incomingStream);
    // Our own channels: reliable is ordered, lossy neither ordered nor retransmitted.
    m_publisher->createDataChannel(kReliable, true, -1);
    m_publisher->createDataChannel(kLossy, false, 0);
    negotiatePublisher();
}

void RtcEngine::prepareJoin(const QString &url, std::chrono::milliseconds keep)
{
    const QUrl base = SignalClient::baseUrl(url);
    if (!base.isValid())
        return;
    PreparedPeer *slot = PreparedPeer::instance(true);
    if (!slot || slot->peer || slot->pending)
        return;
    slot->pending = true;
    const bool loopback = isLoopbackHost(base.host());
    QTimer::singleShot(0, slot, [slot, loopback, keep] {
        if (!std::exchange(slot->pending, false))
            return; // a join came first and made its own
        std::unique_ptr<WebrtcPeer> peer = newSinglePeer(loopback);
        if (peer->failedToStart())
            return;
        // What fails before a join takes it would fail that join.
        connect(peer.get(), &WebrtcPeer::errorOccurred, slot, [slot] { slot->drop(); });
        slot->loopback = loopback;
        slot->peer = std::move(peer);
        slot->stale.start(keep);
        qCDebug(lcLkEngine) << "peer connection prepared for a join";
    });
}

bool RtcEngine::joinPrepared()
{
    const PreparedPeer *slot = PreparedPeer::instance(false);
    return slot && (slot->peer || slot->pending);
}

// The one peer connection of a join, before the join: our data channels and receiving
// m-lines, and its offer asked for (-> offerHeld), which goes with the join request.
std::unique_ptr<WebrtcPeer> RtcEngine::newSinglePeer(bool loopback)
{
    auto peer = std::make_unique<WebrtcPeer>(QStringLiteral("peer"), peerSettings(loopback, nullptr, true));
    if (peer->failedToStart())
        return peer;
    peer->createDataChannel(kReliable, true, -1);
    peer->createDataChannel(kLossy, false, 0);
    peer->addReceiveSections(kInitialAudioSections, kInitialVideoSections);
    peer->createHeldOffer();
    return peer;
}

void RtcEngine::startSinglePeer()
{
    m_subscriberUfrag.clear();
    QElapsedTimer made;
    made.start();
    m_publisher = PreparedPeer::take(m_loopback);
    const bool prepared = m_publisher != nullptr;
    if (!prepared)
        m_publisher = newSinglePeer(m_loopback);
    if (m_publisher->failedToStart()) {
        m_failure = QStringLiteral("WebRTC is niet beschikbaar (GStreamer webrtcbin ontbreekt)");
        wake();
        return;
    }
    connectPeer(m_publisher.get(), lkproto::PUBLISHER);
    connectPublisher();
    connect(m_publisher.get(), &WebrtcPeer::incomingStream, this, &RtcEngine::incomingStream);
    connect(m_publisher.get(), &WebrtcPeer::offerHeld, this, &RtcEngine::openSinglePcSocket);
    // (Queued: the room's listeners may tear the peer down.)
    connect(m_publisher.get(), &WebrtcPeer::stateChanged, this, [this](WebrtcPeer::State state) {
        if (state != WebrtcPeer::State::New)
            releaseJoin();
    }, Qt::QueuedConnection);
    m_receiveSections = kInitialAudioSections + kInitialVideoSections;
    m_joinOfferHeld = true;
    m_offerInFlight = true; // until the server's answer to it
    const QString offer = m_publisher->heldOffer(); // a prepared one may have it already
    qCDebug(lcLkEngine) << (prepared ? "prepared peer connection taken" : "peer connection made") << "in"
                        << made.nsecsElapsed() / 1000 << "us; offer" << (offer.isEmpty() ? "to come" : "in hand");
    if (!offer.isEmpty())
        openSinglePcSocket(offer);
}

void RtcEngine::openSinglePcSocket(const QString &offerSdp)
{
    if (!m_joinOfferHeld)
        return;
    qCDebug(lcLkEngine) << "join offer in hand; socket opens";
    lkproto::JoinRequest request = SignalClient::joinRequest(m_adaptiveStream);
    request.mutable_publisher_offer()->set_type("offer");
    request.mutable_publisher_offer()->set_sdp(offerSdp.toStdString());
    openSignal(SignalClient::singlePcUrl(m_base, m_timings.singlePcPath, m_token, request));
}

void RtcEngine::openSession()
{
    // The socket comes only with the offer: until then, none has gone (nor opened).
    m_socketGone = false;
    m_socketOpened = false;
    m_singlePc = !m_timings.singlePcPath.isEmpty() && !m_noSinglePcPath;
    if (m_singlePc)
        startSinglePeer();
    else
        openSignal(SignalClient::joinUrl(m_base, m_token, m_adaptiveStream));
}

// The server has more tracks for us than receiving m-lines: ours grow, and a new offer
// carries them (one with nothing to add is how the server asks for an offer at all).
void RtcEngine::onMediaSections(const lkproto::MediaSectionsRequirement &requirement)
{
    if (!m_singlePc || !m_publisher)
        return;
    const int room = std::max(0, kMaxReceiveSections - m_receiveSections);
    const int audios = int(std::min<quint64>(requirement.num_audios(), quint64(room)));
    const int videos = int(std::min<quint64>(requirement.num_videos(), quint64(room - audios)));
    qCDebug(lcLkEngine) << "the server needs" << requirement.num_audios() << "audio and" << requirement.num_videos()
                        << "video m-lines more; adding" << audios << videos;
    m_publisher->addReceiveSections(audios, videos);
    m_receiveSections += audios + videos;
    negotiatePublisher();
}

void RtcEngine::connectPeer(WebrtcPeer *peer, int target)
{
    // Our candidates go out at once (sending tears nothing down); the rest is queued: a
    // handler may tear the peers down, never from inside their own signal.
    connect(peer, &WebrtcPeer::localCandidate, this, [this, target](const QString &c) { sendCandidate(c, target); });
    connect(peer, &WebrtcPeer::stateChanged, this, [this] { checkPeers(); }, Qt::QueuedConnection);
    connect(peer, &WebrtcPeer::messageReceived, this,
            [this](const QString &, const QByteArray &bytes) { emit dataPacket(bytes); }, Qt::QueuedConnection);
    // Errors of either connection, also once connected: the session cannot be trusted.
    connect(peer, &WebrtcPeer::errorOccurred, this, [this, target](const QString &what) {
        qCDebug(lcLkEngine) << "peer error:" << what;
        const QString reason = QStringLiteral("WebRTC-fout: %1").arg(what);
        if ((m_state == State::Connecting || m_state == State::Reconnecting) && m_failure.isEmpty()) {
            m_failure = reason;
            m_fullReconnectNext = true;
            wake();
        } else if (m_state == State::Connected) {
            onTrouble(reason, true, target == lkproto::SUBSCRIBER ? kSubscriberFailed : kPublisherFailed);
        }
    }, Qt::QueuedConnection);
}

void RtcEngine::connectPublisher()
{
    connect(m_publisher.get(), &WebrtcPeer::channelOpened, this, &RtcEngine::wake);
    connect(m_publisher.get(), &WebrtcPeer::channelClosed, this, [this](const QString &label) {
        qCDebug(lcLkEngine) << "data channel closed:" << label;
        if (m_state == State::Connected && label == kReliable)
            onTrouble(QStringLiteral("het datakanaal is gesloten"), true, kPublisherFailed);
        wake();
    }, Qt::QueuedConnection);
    connect(m_publisher.get(), &WebrtcPeer::localDescription, this,
            [this](const QString &type, const QString &sdp) {
                lkproto::SignalRequest request;
                auto *offer = request.mutable_offer();
                offer->set_type(type.toStdString());
                offer->set_sdp(sdp.toStdString());
                sendSignal(request);
            }, Qt::QueuedConnection);
    // A new send stream is in an offer only once its pad knows its format: webrtcbin says
    // when that is. What it reports before the join's own offer is applied, that offer has.
    connect(m_publisher.get(), &WebrtcPeer::negotiationNeeded, this, [this] {
        if (!m_joinOfferHeld)
            negotiatePublisher();
    });
    connect(m_publisher.get(), &WebrtcPeer::remoteDescriptionApplied, this, [this] {
        m_offerInFlight = false;
        if (std::exchange(m_offerAgain, false))
            negotiatePublisher();
    }, Qt::QueuedConnection);
}

void RtcEngine::negotiatePublisher()
{
    if (!m_publisher)
        return;
    if (m_offerInFlight) {
        m_offerAgain = true;
        return;
    }
    m_offerInFlight = true;
    m_publisher->createOffer();
}

void RtcEngine::sendCandidate(const QString &candidateInit, int target)
{
    lkproto::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    request.mutable_trickle()->set_target(lkproto::SignalTarget(target));
    sendSignal(request);
}

void RtcEngine::sendSignal(const lkproto::SignalRequest &request)
{
    if (m_signal)
        m_signal->send(request);
}

// A failed primary ends a join; any failed connection ends an established session.
void RtcEngine::checkPeers()
{
    WebrtcPeer *primary = m_join.subscriber_primary() ? m_subscriber.get() : m_publisher.get();
    if (m_publisher && m_publisher->state() == WebrtcPeer::State::Connected)
        m_publisherEverConnected = true;
    const bool primaryFailed = primary && primary->state() == WebrtcPeer::State::Failed;
    const bool publisherFailed = m_publisherEverConnected && m_publisher &&
                                 m_publisher->state() == WebrtcPeer::State::Failed;
    const bool subscriberFailed = m_subscriber && m_subscriber->state() == WebrtcPeer::State::Failed;
    if (primaryFailed || publisherFailed) {
        if (m_state == State::Connecting) {
            m_failure = QStringLiteral("de mediaverbinding kwam niet tot stand");
            wake();
        } else if (m_state == State::Reconnecting) {
            // The peer connections cannot be kept: only a new join helps.
            m_fullReconnectNext = true;
            if (m_failure.isEmpty())
                m_failure = QStringLiteral("de mediaverbinding is verbroken");
            wake();
        } else {
            onTrouble(QStringLiteral("de mediaverbinding is verbroken"), true,
                      subscriberFailed ? kSubscriberFailed : kPublisherFailed);
        }
        return;
    }
    wake();
}

void RtcEngine::markLost(const QString &reason)
{
    if (m_state != State::Connected)
        return;
    qCDebug(lcLkEngine) << "session lost:" << reason;
    m_lostReason = reason;
    teardown();
    setState(State::Lost);
}

void RtcEngine::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
    wake();
}

// Stops signalling and both peer connections; their threads are joined here.
// Drops the session's socket and peer connections so that a join can start from nothing;
// the room model hears of it through sessionRestarting() and then the new JoinResponse.
void RtcEngine::startNewSession()
{
    teardown();
    m_failure.clear();
    m_joined = false;
    m_publisherEverConnected = false;
    emit sessionRestarting();
}

void RtcEngine::teardown()
{
    if (m_signal) {
        m_signal->disconnect(this);
        m_signal->abort();
        m_signal.release()->deleteLater(); // we may be inside one of its signals
    }
    m_publisher.reset();
    m_subscriber.reset();
    m_published.clear();
    m_offerInFlight = false;
    m_offerAgain = false;
    m_joinOfferHeld = false;
    m_receiveSections = 0;
    // What the room has not heard yet of a session that is gone stays unheard.
    m_joinHeld = false;
    m_heldMessages.clear();
    m_joinWait.stop();
}

// ---- publishing ----

QCoro::Task<lkproto::TrackInfo> RtcEngine::addTrack(lkproto::AddTrackRequest request)
{
    if (m_state != State::Connected)
        throw RoomError("niet verbonden");
    const QString cid = text(request.cid());
    m_publishRefused.clear();
    lkproto::SignalRequest signal;
    *signal.mutable_add_track() = request;
    sendSignal(signal);
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    std::function<bool()> answeredOrGone = [this, cid] {
        return m_published.contains(cid) || !m_publishRefused.isEmpty() || m_state != State::Connected;
    };
    const bool answered = co_await waitUntil(answeredOrGone, m_timings.publish, false);
    if (m_disposing || m_state != State::Connected)
        throw RoomError("verbinding verbroken");
    if (!answered)
        throw RoomError("de server bevestigde de track niet");
    if (!m_published.contains(cid))
        throw RoomError(QStringLiteral("de server weigerde de track: %1")
                            .arg(m_publishRefused.value(QString()))
                            .toStdString());
    co_return m_published.take(cid);
}

// ---- data ----

bool RtcEngine::sendData(const QByteArray &packet, bool reliable)
{
    const QString &label = reliable ? kReliable : kLossy;
    // Only on an open channel: bytes parked in a connection that then fails would be lost
    // after we had said they were sent.
    if (m_state != State::Connected || !m_publisher || !m_publisher->isChannelOpen(label))
        return false;
    return m_publisher->send(label, packet);
}

QCoro::Task<bool> RtcEngine::waitForDataChannel(bool reliable)
{
    const QString label = reliable ? kReliable : kLossy;
    std::function<bool()> openOrGone = [this, label] {
        return m_state != State::Connected || (m_publisher && m_publisher->isChannelOpen(label));
    };
    co_await waitUntil(openOrGone, m_timings.connect, false);
    if (m_disposing)
        co_return false;
    co_return m_state == State::Connected && m_publisher && m_publisher->isChannelOpen(label);
}

// ---- leaving ----

QCoro::Task<void> RtcEngine::leave()
{
    if (m_state == State::Disconnected)
        co_return;
    if (m_state == State::Connecting) {
        // join() is waiting: it fails with this text and cleans up.
        cancelJoin();
        std::function<bool()> joinEnded = [this] { return m_state == State::Disconnected; };
        co_await waitUntil(joinEnded, m_timings.leave, false);
        co_return;
    }
    if (m_state == State::Reconnecting || m_state == State::Lost) {
        // An attempt under way sees the state and stops; the server has our leave if it can.
        if (m_signal) {
            m_signal->cancelValidation();
            if (m_signal->isOpen())
                m_signal->send(leaveRequest());
        }
        teardown();
        setState(State::Disconnected);
        co_return;
    }
    if (m_signal && m_signal->isOpen()) {
        m_leaving = true;
        m_signal->send(leaveRequest());
        m_signal->close();
        std::function<bool()> socketClosed = [this] { return !m_signal || !m_signal->isOpen(); };
        co_await waitUntil(socketClosed, m_timings.leave);
        if (m_disposing)
            co_return;
    }
    teardown();
    m_leaving = false;
    setState(State::Disconnected);
}

} // namespace kv::room::lk
