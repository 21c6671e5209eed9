#pragma once
#include "livekit_signal.pb.h"
#include "platform/livekit/engine/webrtc_peer.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv::room::lk {

class SignalClient;

// Time limits of the room; tests shorten them.
struct LivekitTimings {
    std::chrono::milliseconds connect{15'000}; // join response and primary connection
    // New joins after a media connection that failed while joining, each with the time above
    // (LiveKit's web client tries once more; under loss a handshake fails more often, and
    // three attempts take no longer than giving up on a lost connection does).
    int joinRetries = 2;
    std::chrono::milliseconds leave{10'000};   // disconnect waits at most this long
    std::chrono::milliseconds validate{5'000}; // asking the server why it refused
    std::chrono::milliseconds publish{10'000}; // the server's answer to a new track
    // How long a packet from a participant not announced yet waits for its join.
    std::chrono::milliseconds unknownSenderWait{5'000};
    // The server's ping settings unless set.
    std::optional<std::chrono::milliseconds> pingInterval;
    std::optional<std::chrono::milliseconds> pingTimeout;
    // After a lost connection: the pause before each attempt (the last one repeats), and
    // when to give up.
    std::vector<std::chrono::milliseconds> reconnectDelays{
        std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(1'200),
        std::chrono::milliseconds(2'700), std::chrono::milliseconds(4'800), std::chrono::milliseconds(7'000)};
    std::chrono::milliseconds reconnectGiveUp{45'000};
    // How long a resumed session waits for the server's new subscriber offer.
    std::chrono::milliseconds resumeOffer{2'000};
    // Where the server takes a join on a single peer connection; empty: always the two peer
    // connections of /rtc, which are also used when the server has no such path.
    QString singlePcPath = QStringLiteral("/rtc/v1");
};

// One session with the server: the signal client and the peer connections, their negotiation
// and data channels, and the state of the connection. By default one peer connection carries
// both directions (LiveKit's single-PC mode): our first offer, with receiving m-lines, travels
// in the join itself, so the server's answer can bring the others' tracks at once. A server
// without that path gets the two peer connections of /rtc (dual-PC mode, protocol 17).
// What the room model needs from the server arrives as signals.
// A connection lost while connected is restored by itself (Reconnecting): first by resuming the
// session over a new socket, and where that cannot be, by joining anew (sessionRestarting()).
class RtcEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting, Lost };
    Q_ENUM(State)

    explicit RtcEngine(LivekitTimings timings, QObject *parent = nullptr);
    ~RtcEngine() override; // waiting operations resume and fail; no thread outlives this

    // Joins and waits until the primary connection is up. Raises RoomError (Dutch) on failure.
    QCoro::Task<lkproto::JoinResponse> join(QString url, QString token, bool adaptiveStream);
    // Leaves the room (at most the leave time); the engine is Disconnected afterwards.
    QCoro::Task<void> leave();
    // Cancels a join in progress: it fails with "verbinding afgebroken".
    void cancelJoin();

    // Makes the one peer connection of a join to a server at url ahead, with its offer, at the
    // next turn of the event loop (what the caller starts now goes first): the app then fetches
    // the token and makes the call page meanwhile. The next single peer connection join to a
    // server as near (loopback or not) takes it within `keep`; after that it goes unused. While
    // one waits, another call changes nothing. GUI thread.
    static constexpr std::chrono::milliseconds kPreparedPeerKept{20'000};
    static void prepareJoin(const QString &url, std::chrono::milliseconds keep = kPreparedPeerKept);
    // Whether a peer connection made ahead waits for a join (or is about to be made).
    static bool joinPrepared();

    State state() const { return m_state; }
    QString lostReason() const { return m_lostReason; }
    const lkproto::JoinResponse &joinResponse() const { return m_join; }
    // What we send on, and what we receive on: the same connection in single-PC mode.
    WebrtcPeer *publisher() const { return m_publisher.get(); }
    WebrtcPeer *subscriber() const { return m_singlePc ? m_publisher.get() : m_subscriber.get(); }
    bool singlePeerConnection() const { return m_singlePc; }

    void sendSignal(const lkproto::SignalRequest &request);
    // Announces a track and waits for the server's TrackInfo of it. Raises RoomError.
    QCoro::Task<lkproto::TrackInfo> addTrack(lkproto::AddTrackRequest request);
    // Offers again on the publisher; with an offer in flight, once more after its answer.
    void negotiatePublisher();
    // Serialized DataPacket on the reliable or lossy channel, sent only on an open channel.
    // False when it cannot be sent; waitForDataChannel() first waits for the channel to open.
    bool sendData(const QByteArray &packet, bool reliable);
    QCoro::Task<bool> waitForDataChannel(bool reliable);

signals:
    void stateChanged(kv::room::lk::RtcEngine::State state);
    // Every signal message the room model may want (participants, speakers, quality, mute, …).
    void signalMessage(const kv::lkproto::SignalResponse &response);
    void dataPacket(const QByteArray &bytes);
    void incomingStream(const kv::room::lk::WebrtcPeer::Incoming &incoming);
    // A new join replaces the session: the peer connections are gone, a new JoinResponse
    // (signalMessage) follows if the attempt gets that far.
    void sessionRestarting();

private:
    // One suspension of a coroutine: resumed by the next wake-up or its time limit,
    // whichever comes first, and exactly once.
    class Wait {
    public:
        Wait(RtcEngine *engine, std::chrono::milliseconds limit);
        Wait(Wait &&) = default; // only before it is suspended
        ~Wait();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
        void resume();

    private:
        RtcEngine *m_engine;
        std::chrono::milliseconds m_limit;
        std::unique_ptr<QTimer> m_timer;
        std::coroutine_handle<> m_handle;
    };

    QCoro::Task<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit, bool stopOnFailure = true);
    void wake();
    void resumeWaits();
    std::chrono::milliseconds timeLeft(const QElapsedTimer &sinceStart) const;
    bool mayJoinAgain() const;
    [[noreturn]] void failJoin(const QString &reason);
    void onMessage(const lkproto::SignalResponse &response);
    void onJoin(const lkproto::JoinResponse &join);
    void createPeers(const lkproto::JoinResponse &join);
    static WebrtcPeer::Settings peerSettings(bool loopback, const lkproto::JoinResponse *join, bool receiving);
    static std::unique_ptr<WebrtcPeer> newSinglePeer(bool loopback);
    void connectPeer(WebrtcPeer *peer, int target);
    void connectPublisher();
    void openSession();
    void startSinglePeer();
    void openSinglePcSocket(const QString &offerSdp);
    void onMediaSections(const lkproto::MediaSectionsRequirement &requirement);
    void deliver(const lkproto::SignalResponse &response);
    void releaseJoin();
    void sendCandidate(const QString &candidateInit, int target);
    void checkPeers();
    void openSignal(const QUrl &url);
    void markLost(const QString &reason);

    // ---- reconnecting (rtc_engine_reconnect.cpp) ----
    enum class Attempt { Done, Retry, Refused, Stopped };
    // ReconnectReason, as the server reads it from reconnect_reason.
    static constexpr int kSignalDisconnected = 1;
    static constexpr int kPublisherFailed = 2;
    static constexpr int kSubscriberFailed = 3;
    void onTrouble(const QString &reason, bool fullReconnect, int reconnectReason);
    QCoro::Task<void> reconnectLoop();
    QCoro::Task<Attempt> resumeSession();
    QCoro::Task<Attempt> joinAgain();
    QCoro::Task<Attempt> handshakeRefused();
    QCoro::Task<bool> waitForPrimary();
    bool refuseIceRestart(const QString &offerSdp);
    void giveUp(const QString &reason);
    bool attemptStopped() const { return m_disposing || m_state != State::Reconnecting; }
    void setState(State state);
    void startNewSession();
    void teardown();

    LivekitTimings m_timings;
    State m_state = State::Disconnected;
    std::unique_ptr<SignalClient> m_signal;
    std::unique_ptr<WebrtcPeer> m_publisher;
    std::unique_ptr<WebrtcPeer> m_subscriber;
    lkproto::JoinResponse m_join;
    QUrl m_base;
    QString m_token; // the newest the server handed out
    bool m_adaptiveStream = false;
    std::chrono::milliseconds m_pingInterval{5'000};
    std::chrono::milliseconds m_pingTimeout{15'000};
    int m_reconnectReason = 0;
    QString m_subscriberUfrag; // ICE username fragment of the server's last subscriber offer
    std::chrono::milliseconds m_attemptLimit{15'000};
    bool m_fullReconnectNext = false;
    bool m_resumed = false;     // the server answered a resume
    bool m_joiningAgain = false; // the attempt under way is a new join
    bool m_endedByServer = false; // the server refused a new join for good
    bool m_joinCancelled = false; // leave() during join()
    bool m_socketOpened = false; // the current socket's handshake went through
    QList<Wait *> m_waits;
    QHash<QString, lkproto::TrackInfo> m_published; // cid -> answer, until addTrack() takes it
    QHash<QString, QString> m_publishRefused;        // cid -> the server's reason
    QString m_failure;     // why a join in progress broke
    QString m_lostReason;  // why an established session ended
    int m_subscriberOffers = 0; // offers the server made, counted
    bool m_loopback = false;
    bool m_joined = false;
    bool m_socketGone = false;
    bool m_leaving = false;
    bool m_disposing = false;
    bool m_offerInFlight = false;
    bool m_offerAgain = false;
    bool m_publisherEverConnected = false;
    bool m_singlePc = false;       // this session runs on one peer connection
    bool m_noSinglePcPath = false; // the server answered 404 there: /rtc from now on
    bool m_joinOfferHeld = false;  // our first offer waits for the join response
    int m_receiveSections = 0;     // receiving m-lines of the single peer connection
    QUrl m_socketUrl;              // of the current socket, for asking why it was refused
    bool m_joinHeld = false;       // the join response waits for the connection's checks
    QList<lkproto::SignalResponse> m_heldMessages; // it and what came after it
    QTimer m_joinWait;
};

} // namespace kv::room::lk
