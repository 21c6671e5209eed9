#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// LiveKit's encrypted frame:
//   clear header | AES-GCM(rest) | tag (16) | IV (12) | IV length (0x0C) | key index (1)
// with the clear header as associated data.
namespace kv::room::lk::e2ee {

enum class FrameKind { Vp8, Opus };

constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kTrailerSize = kIvSize + 2;
constexpr std::size_t kFrameOverhead = kTagSize + kTrailerSize;

// True for a VP8 key frame (RFC 6386 9.1: bit 0 of the frame tag is 0).
constexpr bool isVp8KeyFrame(std::span<const std::uint8_t> frame) { return !frame.empty() && (frame[0] & 0x01) == 0; }

// Bytes left in the clear at the start of a frame: the VP8 frame tag (plus the start code and
// dimensions of a key frame) so that depayloaders and SFUs can read them, or the Opus TOC byte.
// Needs frame[0] for VP8; an empty frame gives 0.
constexpr std::size_t clearHeaderSize(FrameKind kind, std::span<const std::uint8_t> frame)
{
    if (frame.empty())
        return 0;
    if (kind == FrameKind::Opus)
        return 1;
    return isVp8KeyFrame(frame) ? 10 : 3;
}

} // namespace kv::room::lk::e2ee
