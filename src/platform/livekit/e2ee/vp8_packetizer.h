#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::room::lk::e2ee {

// Splits encoded VP8 frames (plain or encrypted: the bytes are not parsed) into RTP payloads
// of at most a given size, each starting with our payload descriptor.
class Vp8Packetizer {
public:
    struct Fragment {
        std::size_t offset = 0; // into the frame
        std::size_t size = 0;   // frame bytes in this packet
        bool first = false;     // S bit
        bool last = false;      // RTP marker
    };
    struct Plan {
        std::uint16_t pictureId = 0;
        std::vector<Fragment> fragments; // empty: frame empty or no room for data
    };

    explicit Vp8Packetizer(std::uint16_t firstPictureId);

    // Plans the packets of the next frame (sizes as even as possible) and advances the
    // 15-bit picture id.
    Plan plan(std::size_t frameSize, std::size_t maxPayload);

    // Payload bytes of one fragment.
    static std::size_t payloadSize(const Fragment &f);
    // Writes descriptor and data of one fragment to `out` (payloadSize bytes).
    static void writePayload(std::uint8_t *out, std::span<const std::uint8_t> frame, const Fragment &f,
                             std::uint16_t pictureId);

    // Convenience: the payloads of one frame.
    std::vector<std::vector<std::uint8_t>> packetize(std::span<const std::uint8_t> frame, std::size_t maxPayload);

private:
    std::uint16_t m_pictureId;
};

} // namespace kv::room::lk::e2ee
