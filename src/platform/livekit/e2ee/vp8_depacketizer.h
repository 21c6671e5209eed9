#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::room::lk::e2ee {

// Reassembles VP8 frames from RTP payloads. Hands on only whole frames: a gap in sequence
// numbers, a lost first packet, a packet of another timestamp inside a frame, a malformed
// descriptor or a frame over the size limit drops that frame, and packets are skipped until
// the next frame start. Reordered packets count as gaps (a jitter buffer sorts them first).
class Vp8Depacketizer {
public:
    struct Packet {
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        bool marker = false;
        std::span<const std::uint8_t> payload;
    };

    static constexpr std::size_t kDefaultMaxFrame = 4 << 20;
    explicit Vp8Depacketizer(std::size_t maxFrameSize = kDefaultMaxFrame);

    // A whole frame when this packet completes one.
    std::optional<std::vector<std::uint8_t>> push(const Packet &packet);

    std::uint64_t droppedFrames() const { return m_dropped; }

private:
    void abandon();

    std::size_t m_maxFrame;
    std::vector<std::uint8_t> m_frame;
    bool m_inFrame = false;
    std::uint16_t m_lastSequence = 0;
    std::uint32_t m_timestamp = 0;
    std::uint64_t m_dropped = 0;
};

} // namespace kv::room::lk::e2ee
