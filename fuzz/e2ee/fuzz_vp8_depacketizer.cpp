// Feeds a stream of RTP packets to the VP8 depacketiser: arbitrary descriptors, sequence
// numbers, timestamps and markers, mixed with whole frames of our own packetiser. Besides not
// crashing: no frame over the limit comes out, and every frame the packetiser sent in order
// comes out whole and unchanged.
#include "platform/livekit/e2ee/vp8_depacketizer.h"
#include "platform/livekit/e2ee/vp8_packetizer.h"

#include <cstdlib>
#include <vector>

using namespace kv::room::lk::e2ee;

namespace {
constexpr std::size_t kMaxFrame = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Vp8Depacketizer depacketizer(kMaxFrame);
    Vp8Packetizer packetizer(static_cast<std::uint16_t>(size));
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::size_t at = 0;
    // Each record: flags, sequence step, length, then that many bytes.
    while (at + 3 <= size) {
        const std::uint8_t flags = data[at], step = data[at + 1];
        const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
        const std::span<const std::uint8_t> bytes(data + at + 3, length);
        at += 3 + length;
        if (flags & 0x80) {
            // A whole frame of ours, packets in order: it must come out as it went in (a frame
            // left open before it is dropped, never joined to it).
            timestamp += 3000;
            const std::size_t mtu = 5 + (flags & 0x3f);
            std::optional<std::vector<std::uint8_t>> out;
            const auto payloads = packetizer.packetize(bytes, mtu);
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                out = depacketizer.push({++sequence, timestamp, i + 1 == payloads.size(), payloads[i]});
                if (out && i + 1 != payloads.size())
                    std::abort();
            }
            if (!bytes.empty() && (!out || *out != std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
                std::abort();
            continue;
        }
        sequence = static_cast<std::uint16_t>(sequence + step);
        if (flags & 0x40)
            timestamp += 3000;
        const auto frame = depacketizer.push({sequence, timestamp, bool(flags & 0x20), bytes});
        if (frame && (frame->empty() || frame->size() > kMaxFrame))
            std::abort();
    }
    return 0;
}
