// Restoring a lost session, as LiveKit's own clients do: resume over a new signal socket while
// the peer connections live, else join anew; with pauses between attempts, until a time limit.
#include "platform/livekit/engine/rtc_engine.h"

#include "platform/livekit/livekit_log.h"
#include "platform/livekit/signal/signal_client.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>

namespace kv::room::lk {

void RtcEngine::onTrouble(const QString &reason, bool fullReconnect, int reconnectReason)
{
    if (m_state != State::Connected)
        return;
    qCDebug(lcLkEngine) << "session interrupted:" << reason << (fullReconnect ? "(new join)" : "(resume)");
    m_lostReason = reason;
    m_fullReconnectNext = fullReconnect;
    m_reconnectReason = reconnectReason;
    if (m_signal)
        m_signal->abort(); // a half-dead socket would keep the server's session busy
    setState(State::Reconnecting);
    reconnectLoop();
}

QCoro::Task<void> RtcEngine::reconnectLoop()
{
    QElapsedTimer clock;
    clock.start();
    const auto &delays = m_timings.reconnectDelays;
    for (size_t attempt = 0;; ++attempt) {
        const std::chrono::milliseconds delay =
            delays.empty() ? std::chrono::milliseconds(0) : delays[std::min(attempt, delays.size() - 1)];
        if (std::chrono::milliseconds(clock.elapsed()) + delay > m_timings.reconnectGiveUp)
            break;
        if (delay.count() > 0) {
            std::function<bool()> stopped = [this] { return attemptStopped(); };
            co_await waitUntil(stopped, delay, false);
        }
        if (attemptStopped())
            co_return;
        // No attempt runs past the time limit: a server that hangs the handshake ends it too.
        const auto left = m_timings.reconnectGiveUp - std::chrono::milliseconds(clock.elapsed());
        m_attemptLimit = std::clamp(left, std::chrono::milliseconds(500), m_timings.connect);
        qCDebug(lcLkEngine) << "reconnect attempt" << attempt + 1 << (m_fullReconnectNext ? "(new join)" : "(resume)");
        const Attempt result = m_fullReconnectNext ? co_await joinAgain() : co_await resumeSession();
        if (attemptStopped())
            co_return;
        switch (result) {
        case Attempt::Done:
            qCDebug(lcLkEngine) << "session restored after" << clock.elapsed() << "ms";
            m_lostReason.clear();
            setState(State::Connected);
            co_return;
        case Attempt::Refused:
            giveUp(m_failure);
            co_return;
        case Attempt::Stopped:
            co_return;
        case Attempt::Retry:
            qCDebug(lcLkEngine) << "attempt failed:" << m_failure;
            break;
        }
    }
    giveUp(m_lostReason.isEmpty() ? QStringLiteral("verbinding met de server verbroken") : m_lostReason);
}

// Same session, new socket: the server answers with ReconnectResponse and the peer connections
// carry on. webrtcbin 1.22 cannot restart ICE, so a connection that failed meanwhile means a
// new join. On a single peer connection the server restarts nothing by itself (ICE restarts
// are the offerer's, ours): the connection carries on if it still can.
QCoro::Task<RtcEngine::Attempt> RtcEngine::resumeSession()
{
    m_failure.clear();
    m_resumed = false;
    m_joiningAgain = false;
    if (!m_publisher || (!m_singlePc && !m_subscriber) || m_join.participant().sid().empty()) {
        m_fullReconnectNext = true;
        co_return Attempt::Retry;
    }
    const QString sid = QString::fromStdString(m_join.participant().sid());
    if (m_singlePc) {
        lkproto::JoinRequest request = SignalClient::joinRequest(m_adaptiveStream);
        request.set_reconnect(true);
        request.set_participant_sid(sid.toStdString());
        request.set_reconnect_reason(m_reconnectReason);
        openSignal(SignalClient::singlePcUrl(m_base, m_timings.singlePcPath, m_token, request));
    } else {
        openSignal(SignalClient::resumeUrl(m_base, m_token, m_adaptiveStream, sid, m_reconnectReason));
    }
    std::function<bool()> answered = [this] {
        return m_resumed || m_socketGone || !m_failure.isEmpty() || attemptStopped();
    };
    co_await waitUntil(answered, m_attemptLimit, false);
    if (attemptStopped())
        co_return Attempt::Stopped;
    if (!m_resumed) {
        // Whatever stopped the resume, the next attempt joins anew.
        m_fullReconnectNext = true;
        if (!m_socketOpened)
            co_return co_await handshakeRefused();
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("geen antwoord van de server");
        m_signal->abort();
        co_return Attempt::Retry;
    }
    m_signal->startPing(m_pingInterval, m_pingTimeout);
    if (m_singlePc) {
        // An offer of ours the old socket may have lost goes again: its answer would never come.
        if (std::exchange(m_offerInFlight, false)) {
            m_offerAgain = false;
            negotiatePublisher();
        }
    } else {
        // livekit-server follows a resume with a new subscriber offer, restarting ICE, which we
        // cannot follow (refuseIceRestart): wait for it, so that the session is not reported
        // back just before it has to be joined anew after all.
        const int offersBefore = m_subscriberOffers;
        std::function<bool()> offered = [this, offersBefore] {
            return m_subscriberOffers != offersBefore || !m_failure.isEmpty() || m_socketGone || attemptStopped();
        };
        co_await waitUntil(offered, std::min(m_timings.resumeOffer, m_attemptLimit), false);
        if (attemptStopped())
            co_return Attempt::Stopped;
    }
    if (!co_await waitForPrimary()) {
        if (attemptStopped())
            co_return Attempt::Stopped;
        m_fullReconnectNext = true;
        co_return Attempt::Retry;
    }
    co_return Attempt::Done;
}

// A new session: new socket, new join, new peer connections. The room model hears of it
// through sessionRestarting() and the new JoinResponse.
QCoro::Task<RtcEngine::Attempt> RtcEngine::joinAgain()
{
    m_resumed = false;
    m_endedByServer = false;
    m_joiningAgain = true;
    startNewSession();
    if (attemptStopped())
        co_return Attempt::Stopped;
    openSession();
    std::function<bool()> joinAnswered = [this] {
        return m_joined || m_socketGone || !m_failure.isEmpty() || attemptStopped();
    };
    co_await waitUntil(joinAnswered, m_attemptLimit, false);
    if (attemptStopped())
        co_return Attempt::Stopped;
    if (m_endedByServer)
        co_return Attempt::Refused;
    if (!m_joined) {
        if (!m_signal) {
            // Our offer for the join was never made.
            if (m_failure.isEmpty())
                m_failure = QStringLiteral("geen antwoord van de server");
            teardown();
            co_return Attempt::Retry;
        }
        if (!m_socketOpened)
            co_return co_await handshakeRefused();
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("geen antwoord van de server");
        teardown();
        co_return Attempt::Retry;
    }
    if (!co_await waitForPrimary()) {
        if (attemptStopped())
            co_return Attempt::Stopped;
        if (m_endedByServer)
            co_return Attempt::Refused;
        teardown();
        co_return Attempt::Retry;
    }
    co_return Attempt::Done;
}

// The socket's handshake failed: an unreachable server is tried again, a refused token ends
// the attempts at once (another try would be refused just the same).
QCoro::Task<RtcEngine::Attempt> RtcEngine::handshakeRefused()
{
    m_signal->abort();
    const QString reason =
        co_await m_signal->refusalReason(m_socketUrl, m_token, std::min(m_timings.validate, m_attemptLimit));
    if (attemptStopped())
        co_return Attempt::Stopped;
    const int status = m_signal ? m_signal->refusalStatus() : 0;
    m_failure = reason.isEmpty() ? QStringLiteral("server niet bereikbaar") : reason;
    if (m_singlePc && m_signal && m_signal->pathMissing()) {
        // The server came back as one without the single peer connection: a new join on /rtc.
        m_noSinglePcPath = true;
        m_fullReconnectNext = true;
        co_return Attempt::Retry;
    }
    if (status == 401 || status == 403)
        co_return Attempt::Refused;
    co_return Attempt::Retry;
}

// Both connections of the session usable again: the primary connected, and the publisher too
// once it had been (our data channels travel on it).
QCoro::Task<bool> RtcEngine::waitForPrimary()
{
    std::function<bool()> upOrBroken = [this] {
        if (attemptStopped() || !m_failure.isEmpty() || m_socketGone)
            return true;
        WebrtcPeer *primary = m_join.subscriber_primary() ? m_subscriber.get() : m_publisher.get();
        const bool primaryUp = primary && primary->state() == WebrtcPeer::State::Connected;
        const bool publisherUp = !m_publisherEverConnected ||
                                 (m_publisher && m_publisher->state() == WebrtcPeer::State::Connected);
        return primaryUp && publisherUp;
    };
    const bool settled = co_await waitUntil(upOrBroken, m_attemptLimit, false);
    if (attemptStopped())
        co_return false;
    if (!settled && m_failure.isEmpty())
        m_failure = QStringLiteral("time-out bij het opzetten van de mediaverbinding");
    co_return settled && m_failure.isEmpty() && !m_socketGone;
}

// The server restarts ICE on our subscriber after a resume: its offer brings new credentials.
// webrtcbin 1.22 can neither restart ICE (create-offer has no ice-restart option) nor answer
// with new credentials of its own, so the connection would stay dead until the server gives up
// on it: a new join is the way back.
bool RtcEngine::refuseIceRestart(const QString &offerSdp)
{
    static const QRegularExpression ufragLine(QStringLiteral("a=ice-ufrag:(\\S+)"));
    const QString ufrag = ufragLine.match(offerSdp).captured(1);
    const QString before = std::exchange(m_subscriberUfrag, ufrag);
    if (before.isEmpty() || ufrag.isEmpty() || ufrag == before)
        return false;
    qCDebug(lcLkEngine) << "the server restarts ICE; joining anew";
    if (m_state == State::Reconnecting) {
        m_fullReconnectNext = true;
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("ICE-herstart niet mogelijk");
        wake();
    } else {
        onTrouble(QStringLiteral("ICE-herstart niet mogelijk"), true, kSubscriberFailed);
    }
    return true;
}

void RtcEngine::giveUp(const QString &reason)
{
    qCDebug(lcLkEngine) << "reconnecting given up:" << reason;
    m_lostReason = reason;
    if (m_signal)
        m_signal->cancelValidation();
    teardown();
    setState(State::Lost);
}

} // namespace kv::room::lk
