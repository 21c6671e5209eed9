/*
 * Cuts a frame into near-equal slices and puts the fixed-size descriptor in front of each.
 * packetize() runs plan(), then sizes and fills one buffer per fragment. A caller that fills its
 * own buffers takes the same steps and must pass the plan's picture id to writePayload(), because
 * m_pictureId has by then moved on to the next frame.
 */
#include "platform/livekit/e2ee/vp8_packetizer.h"

#include "platform/livekit/e2ee/vp8_payload_descriptor.h"

#include <cstring>

namespace kv::room::lk::e2ee {

Vp8Packetizer::Vp8Packetizer(std::uint16_t firstPictureId)
    : m_pictureId(firstPictureId & 0x7FFF)
{
}

Vp8Packetizer::Plan Vp8Packetizer::plan(std::size_t frameSize, std::size_t maxPayload)
{
    Plan plan{m_pictureId, {}};
    // The id advances even when the plan comes out empty, and wraps from 0x7FFF to 0.
    m_pictureId = (m_pictureId + 1) & 0x7FFF;
    if (frameSize == 0 || maxPayload <= kVp8SentDescriptorSize)
        return plan;
    const std::size_t room = maxPayload - kVp8SentDescriptorSize;
    const std::size_t count = (frameSize + room - 1) / room;
    // The remainder goes out one byte at a time to the leading fragments: 2500 bytes with
    // maxPayload 1200 give room 1196, count 3, base 833 and longer 1, so sizes 834, 833 and 833.
    const std::size_t base = frameSize / count, longer = frameSize % count;
    plan.fragments.reserve(count);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = base + (i < longer ? 1 : 0);
        plan.fragments.push_back({offset, size, i == 0, i + 1 == count});
        offset += size;
    }
    return plan;
}

std::size_t Vp8Packetizer::payloadSize(const Fragment &f) { return kVp8SentDescriptorSize + f.size; }

void Vp8Packetizer::writePayload(std::uint8_t *out, std::span<const std::uint8_t> frame, const Fragment &f,
                                 std::uint16_t pictureId)
{
    writeVp8PayloadDescriptor(out, f.first, pictureId);
    std::memcpy(out + kVp8SentDescriptorSize, frame.data() + f.offset, f.size);
}

std::vector<std::vector<std::uint8_t>> Vp8Packetizer::packetize(std::span<const std::uint8_t> frame,
                                                                std::size_t maxPayload)
{
    const Plan p = plan(frame.size(), maxPayload);
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(p.fragments.size());
    for (const Fragment &f : p.fragments) {
        payloads.emplace_back(payloadSize(f));
        writePayload(payloads.back().data(), frame, f, p.pictureId);
    }
    return payloads;
}

} // namespace kv::room::lk::e2ee
