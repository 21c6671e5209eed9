#pragma once
// One direction of an impaired link: each packet is lost with a set probability or held for a
// set delay, and leaves in the order it came. The clock is the caller's and the random source
// is injected, so the behaviour can be checked exactly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

class LossyLink {
public:
    using Clock = std::chrono::steady_clock;
    using Random = std::function<double()>; // uniform in [0, 1)

    struct Packet {
        int flow = 0;
        std::string bytes;
        Clock::time_point arrived;
        Clock::time_point due;
    };

    struct Counts {
        std::uint64_t offered = 0;
        std::uint64_t lost = 0;     // by the loss setting
        std::uint64_t overflow = 0; // the queue was full
        std::uint64_t delivered = 0;
        Clock::duration minHeld = Clock::duration::max();
        Clock::duration maxHeld = Clock::duration::zero();
    };

    // A queue above maxQueuedBytes drops what comes next, as a full router queue would.
    explicit LossyLink(Random random, std::size_t maxQueuedBytes = 8 << 20);

    void setImpairment(double lossProbability, Clock::duration delay);

    // A packet arriving now; reliable ones (a byte stream's chunks) are never lost, only held.
    // False when it was dropped.
    bool offer(int flow, std::string_view bytes, Clock::time_point now, bool reliable = false);

    // When the next packet is due; Clock::time_point::max() when none waits.
    Clock::time_point nextDue() const;

    // The packets due by now, oldest first; each is counted as delivered when taken, with the
    // time it was held up to `now`.
    std::vector<Packet> takeDue(Clock::time_point now);

    // Forgets what is queued for a flow that has gone away.
    void forget(int flow);

    const Counts &counts() const { return m_counts; }
    void resetCounts() { m_counts = Counts{}; }

private:
    Random m_random;
    std::size_t m_maxQueuedBytes;
    std::size_t m_queuedBytes = 0;
    double m_loss = 0;
    Clock::duration m_delay{};
    std::deque<Packet> m_queue;
    Counts m_counts;
};

} // namespace kv::tools
