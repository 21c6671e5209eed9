/*
 * Simulates one direction of a link as a single queue: offer() drops a packet or stamps it with a
 * due time, and takeDue() releases those whose time has come. Due times never decrease along the
 * queue, so its front is always the next to leave.
 */
#include "lossy_link.h"

#include <algorithm>

namespace kv::tools {

LossyLink::LossyLink(Random random, std::size_t maxQueuedBytes)
    : m_random(std::move(random)), m_maxQueuedBytes(maxQueuedBytes)
{
}

void LossyLink::setImpairment(double lossProbability, Clock::duration delay)
{
    m_loss = std::clamp(lossProbability, 0.0, 1.0);
    m_delay = std::max(delay, Clock::duration::zero());
}

bool LossyLink::offer(int flow, std::string_view bytes, Clock::time_point now, bool reliable)
{
    ++m_counts.offered;
    // The draw is skipped for reliable packets and at zero loss. At 0.25 a draw of 0.1 loses the
    // packet and 0.25 keeps it.
    if (!reliable && m_loss > 0 && m_random() < m_loss) {
        ++m_counts.lost;
        return false;
    }
    if (m_queuedBytes + bytes.size() > m_maxQueuedBytes) {
        ++m_counts.overflow;
        return false;
    }
    // Never earlier than the packet ahead of it: a shorter delay set meanwhile must not reorder.
    Clock::time_point due = now + m_delay;
    // With one packet due at 100 ms, another arriving at 20 ms under a new 10 ms delay leaves at
    // 100, not 30.
    if (!m_queue.empty())
        due = std::max(due, m_queue.back().due);
    m_queue.push_back(Packet{flow, std::string(bytes), now, due});
    m_queuedBytes += bytes.size();
    return true;
}

LossyLink::Clock::time_point LossyLink::nextDue() const
{
    return m_queue.empty() ? Clock::time_point::max() : m_queue.front().due;
}

std::vector<LossyLink::Packet> LossyLink::takeDue(Clock::time_point now)
{
    std::vector<Packet> due;
    while (!m_queue.empty() && m_queue.front().due <= now) {
        Packet p = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= p.bytes.size();
        const Clock::duration held = now - p.arrived;
        m_counts.minHeld = std::min(m_counts.minHeld, held);
        m_counts.maxHeld = std::max(m_counts.maxHeld, held);
        ++m_counts.delivered;
        due.push_back(std::move(p));
    }
    return due;
}

void LossyLink::forget(int flow)
{
    std::erase_if(m_queue, [&](const Packet &p) {
        if (p.flow != flow)
            return false;
        m_queuedBytes -= p.bytes.size();
        return true;
    });
}

} // namespace kv::tools
