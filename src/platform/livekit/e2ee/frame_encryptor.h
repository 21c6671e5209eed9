#pragma once
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/livekit/e2ee/frame_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kv::room::lk::e2ee {

class GcmContext;

// Encrypts the encoded frames of one outgoing stream into LiveKit's frame layout.
//
// IV: 4 random bytes per encryptor, then a 64-bit big-endian frame counter starting at a
// random value. The official clients build it from SSRC and RTP timestamp, which are not
// known before the payloader; receivers only read the IV from the trailer, and a counter
// keeps it unique per frame while the random parts keep the streams of all participants
// (who share the key) apart.
class FrameEncryptor {
public:
    FrameEncryptor();
    ~FrameEncryptor();
    FrameEncryptor(const FrameEncryptor &) = delete;
    FrameEncryptor &operator=(const FrameEncryptor &) = delete;

    void setKey(const FrameKey &key, std::uint8_t keyIndex);
    bool hasKey() const { return m_gcm != nullptr; }

    static constexpr std::size_t encryptedSize(std::size_t frameSize) { return frameSize + kFrameOverhead; }

    // Writes the encrypted frame to `out` (at least encryptedSize(frame.size()) bytes, not
    // overlapping `frame`) and returns its size; 0 without a key or for a frame shorter than
    // its clear header (no valid VP8 or Opus frame is).
    std::size_t encrypt(FrameKind kind, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

private:
    std::unique_ptr<GcmContext> m_gcm;
    std::uint8_t m_keyIndex = kSharedKeyIndex;
    std::uint32_t m_ivPrefix = 0;
    std::uint64_t m_counter = 0;
};

} // namespace kv::room::lk::e2ee
