#pragma once
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/livekit/e2ee/frame_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv::room::lk::e2ee {

class GcmContext;

enum class DecryptOutcome {
    Decrypted,
    ServerInjected,  // ended in the room's SIF trailer: trailer stripped, frame passed on as is
    TooShort,        // not even clear header, tag and trailer
    BadTrailer,      // IV length byte other than 12
    UnknownKeyIndex, // no key in that ring slot
    AuthFailed,      // tag did not verify: wrong key or altered frame
};

struct DecryptResult {
    DecryptOutcome outcome = DecryptOutcome::TooShort;
    std::size_t size = 0; // bytes written to the output; 0 unless usable
    bool usable() const { return outcome == DecryptOutcome::Decrypted || outcome == DecryptOutcome::ServerInjected; }
};

// Decrypts the frames of one incoming stream. Keeps one cipher context per key slot.
class FrameDecryptor {
public:
    // A SIF trailer longer than this is not one the server sends; it is refused.
    static constexpr std::size_t kMaxSifTrailer = 64;

    FrameDecryptor();
    ~FrameDecryptor();
    FrameDecryptor(const FrameDecryptor &) = delete;
    FrameDecryptor &operator=(const FrameDecryptor &) = delete;

    // index < kKeyRingSize; a higher one is ignored.
    void setKey(std::uint8_t index, const FrameKey &key);
    // The join response's sif_trailer; empty means the room has none. False when too long.
    bool setSifTrailer(std::span<const std::uint8_t> trailer);

    // Writes the plain frame to `out` (at least frame.size() bytes; may be the same memory as
    // `frame`). On any failure nothing usable is written and the size is 0.
    DecryptResult decrypt(FrameKind kind, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

private:
    std::array<std::unique_ptr<GcmContext>, kKeyRingSize> m_keys;
    std::vector<std::uint8_t> m_sifTrailer;
};

} // namespace kv::room::lk::e2ee
