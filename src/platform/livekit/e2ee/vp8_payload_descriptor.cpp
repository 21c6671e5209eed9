/*
 * Reads and writes the variable-length header in front of VP8 data. The parser takes its bytes
 * through one bounds-checked cursor, so the optional fields must be read in wire order, and the
 * cursor's end position becomes the descriptor size. The writer emits a single four-byte form that
 * the parser can read back.
 */
#include "platform/livekit/e2ee/vp8_payload_descriptor.h"

namespace kv::room::lk::e2ee {

namespace {
constexpr std::uint8_t kX = 0x80, kN = 0x20, kS = 0x10, kPid = 0x07;
constexpr std::uint8_t kI = 0x80, kL = 0x40, kT = 0x20, kK = 0x10;
constexpr std::uint8_t kM = 0x80;
} // namespace

std::optional<Vp8PayloadDescriptor> parseVp8PayloadDescriptor(std::span<const std::uint8_t> payload)
{
    Vp8PayloadDescriptor d;
    std::size_t at = 0;
    auto next = [&]() -> std::optional<std::uint8_t> {
        if (at >= payload.size())
            return std::nullopt;
        return payload[at++];
    };
    const auto first = next();
    if (!first)
        return std::nullopt;
    d.nonReference = *first & kN;
    d.startOfPartition = *first & kS;
    d.partition = *first & kPid;
    if (*first & kX) {
        const auto ext = next();
        if (!ext)
            return std::nullopt;
        if (*ext & kI) {
            const auto high = next();
            if (!high)
                return std::nullopt;
            if (*high & kM) {
                const auto low = next();
                if (!low)
                    return std::nullopt;
                // With M set the id spans two bytes, high byte first: 0x81 0x02 gives (1 << 8) | 2
                // = 258.
                d.pictureId = static_cast<std::uint16_t>(((*high & 0x7F) << 8) | *low);
            } else {
                d.pictureId = *high;
            }
        }
        if (*ext & kL) {
            if (!(d.tl0PicIdx = next()))
                return std::nullopt;
        }
        // T and K share one byte, so it is read once if either flag is set; left unread, it would
        // be counted as VP8 data.
        if (*ext & (kT | kK)) {
            if (!(d.tidKeyIdx = next()))
                return std::nullopt;
        }
    }
    d.size = at;
    if (d.size >= payload.size())
        return std::nullopt;
    return d;
}

void writeVp8PayloadDescriptor(std::uint8_t *out, bool startOfFrame, std::uint16_t pictureId)
{
    out[0] = static_cast<std::uint8_t>(kX | (startOfFrame ? kS : 0));
    out[1] = kI;
    // M announces the two-byte form even for small ids, which keeps the size constant.
    out[2] = static_cast<std::uint8_t>(kM | ((pictureId >> 8) & 0x7F));
    out[3] = static_cast<std::uint8_t>(pictureId);
}

} // namespace kv::room::lk::e2ee
