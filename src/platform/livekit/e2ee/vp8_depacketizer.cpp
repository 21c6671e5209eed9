/*
 * Rebuilds VP8 frames from RTP packets pushed in sequence order, and returns a frame with the
 * packet that carries the marker. A gap, a bad descriptor or too much data discards the open
 * frame, and packets are then ignored until one starts a new frame.
 */
#include "platform/livekit/e2ee/vp8_depacketizer.h"

#include "platform/livekit/e2ee/vp8_payload_descriptor.h"

#include <utility>

namespace kv::room::lk::e2ee {

Vp8Depacketizer::Vp8Depacketizer(std::size_t maxFrameSize)
    : m_maxFrame(maxFrameSize)
{
}

void Vp8Depacketizer::abandon()
{
    // Counts a broken frame once; its leftover packets arrive with no frame open.
    if (m_inFrame)
        ++m_dropped;
    m_inFrame = false;
    m_frame.clear();
}

std::optional<std::vector<std::uint8_t>> Vp8Depacketizer::push(const Packet &packet)
{
    const auto descriptor = parseVp8PayloadDescriptor(packet.payload);
    if (!descriptor) {
        abandon();
        return std::nullopt;
    }
    // The cast wraps the expected sequence number, so 65535 is followed by 0 rather than 65536.
    if (descriptor->startsFrame()) {
        abandon(); // a frame still open here lost its last packet
        m_inFrame = true;
        m_timestamp = packet.timestamp;
    } else if (!m_inFrame || packet.sequence != static_cast<std::uint16_t>(m_lastSequence + 1)
               || packet.timestamp != m_timestamp) {
        abandon();
        return std::nullopt;
    }
    const auto data = packet.payload.subspan(descriptor->size);
    if (m_frame.size() + data.size() > m_maxFrame) {
        abandon();
        return std::nullopt;
    }
    m_frame.insert(m_frame.end(), data.begin(), data.end());
    m_lastSequence = packet.sequence;
    if (!packet.marker)
        return std::nullopt;
    m_inFrame = false;
    return std::exchange(m_frame, {});
}

} // namespace kv::room::lk::e2ee
