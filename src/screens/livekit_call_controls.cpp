// Local media, hand and reactions: the actions of the control bar.
#include "core/data_message.h"
#include "screens/livekit_call_state.h"


namespace kv {

QCoro::Task<void> LivekitCallState::_toggleMic()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    // The flag flips before the wait: a second tap meanwhile flips it back and sends again.
    m_micOn = !m_micOn;
    emit micOnChanged();
    auto g = guard();
    try {
        co_await m_room->setMicrophoneEnabled(m_micOn);
    } catch (...) {
        // No message; the bar shows the requested state.
    }
    if (g)
        _redraw();
}

QCoro::Task<void> LivekitCallState::_toggleCam()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    m_camOn = !m_camOn;
    emit camOnChanged();
    auto g = guard();
    try {
        co_await m_room->setCameraEnabled(m_camOn);
    } catch (...) {
    }
    if (g)
        _redraw();
}

bool LivekitCallState::_myHandUp() const
{
    return m_hands.value(localIdentity(), false).toBool();
}

void LivekitCallState::_toggleHand()
{
    const room::Participant *local = m_room ? m_room->localParticipant() : nullptr;
    if (!local)
        return;
    const bool up = !m_hands.value(local->identity(), false).toBool();
    _publish(datamsg::encodeHand(up), true);
    m_hands.insert(local->identity(), up);
    emit handsChanged();
    _redraw();
}

QCoro::Task<void> LivekitCallState::_showEmojiBar()
{
    auto g = guard();
    QVariantMap args;
    args.insert(QString::fromLatin1("emoji"), datamsg::reactionEmoji());
    const std::optional<QVariant> picked = co_await ask(QString::fromLatin1("emojiBar"), std::move(args));
    if (!g || !picked)
        co_return;
    _sendReaction(picked->toString());
}

void LivekitCallState::_sendReaction(const QString &emoji)
{
    const room::Participant *local = m_room ? m_room->localParticipant() : nullptr;
    if (!local)
        return;
    _publish(datamsg::encodeReact(emoji), false);
    _showReaction(local->identity(), emoji);
}

void LivekitCallState::_showReaction(const QString &identity, const QString &emoji)
{
    m_reactions.insert(identity, emoji);
    emit reactionsChanged();
    _redraw();
    // A newer reaction of the same identity, even the same emoji again, gets its full time.
    if (!m_reactionClock.isValid())
        m_reactionClock.start();
    m_reactionExpiry.insert(identity, m_reactionClock.elapsed() + m_reactionDuration.count());
    // All last equally long, so a running timer is already due no later than this one.
    if (!m_reactionTimer.isActive())
        m_reactionTimer.start(m_reactionDuration);
}

void LivekitCallState::expireReactions()
{
    if (!shown())
        return;
    const qint64 now = m_reactionClock.elapsed();
    bool removed = false;
    std::optional<qint64> next;
    for (auto it = m_reactionExpiry.begin(); it != m_reactionExpiry.end();) {
        if (it.value() <= now) {
            m_reactions.remove(it.key());
            it = m_reactionExpiry.erase(it);
            removed = true;
        } else {
            next = next ? qMin(*next, it.value()) : it.value();
            ++it;
        }
    }
    if (next)
        m_reactionTimer.start(std::chrono::milliseconds(*next - now));
    if (removed) {
        emit reactionsChanged();
        _redraw();
    }
}

} // namespace kv
