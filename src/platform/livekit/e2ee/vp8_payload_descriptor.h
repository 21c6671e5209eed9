#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The VP8 RTP payload descriptor (RFC 7741 4.2).
namespace kv::room::lk::e2ee {

struct Vp8PayloadDescriptor {
    bool nonReference = false;                // N
    bool startOfPartition = false;            // S
    std::uint8_t partition = 0;               // PID
    std::optional<std::uint16_t> pictureId;   // I: 7 or 15 bits
    std::optional<std::uint8_t> tl0PicIdx;    // L
    std::optional<std::uint8_t> tidKeyIdx;    // T/K: TID, Y and KEYIDX as one byte
    std::size_t size = 1;                     // bytes the descriptor takes

    bool startsFrame() const { return startOfPartition && partition == 0; }
};

// Nothing when the payload ends inside the descriptor or carries no VP8 bytes after it.
std::optional<Vp8PayloadDescriptor> parseVp8PayloadDescriptor(std::span<const std::uint8_t> payload);

// The descriptor we send: X=1, I=1 with a 15-bit picture id, S on a frame's first packet,
// partition 0, N=0, no L/T/K. Always this many bytes:
constexpr std::size_t kVp8SentDescriptorSize = 4;
void writeVp8PayloadDescriptor(std::uint8_t *out, bool startOfFrame, std::uint16_t pictureId);

} // namespace kv::room::lk::e2ee
