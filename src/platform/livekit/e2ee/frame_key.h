#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>
#include <optional>

namespace kv::room::lk::e2ee {

// The AES-128-GCM key of one key index, derived from the meeting key.
struct FrameKey {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const FrameKey &, const FrameKey &) = default;
};

// Key ring slot the shared meeting key lives in (no ratcheting, no rotation).
constexpr std::uint8_t kSharedKeyIndex = 0;
// Ring size of the official clients; a trailer naming a higher index is rejected.
constexpr int kKeyRingSize = 16;

// Keys by index, for data packets which name theirs.
using KeyRing = std::array<std::optional<FrameKey>, kKeyRingSize>;

// PBKDF2-HMAC-SHA256 over the key material, salt "LKFrameEncryptionKey", 100,000 rounds,
// as LiveKit's shared-key provider does. The material is the meeting key text, one byte per
// character: pass its ASCII bytes, not the base64url-decoded ones.
FrameKey deriveFrameKey(const QByteArray &material);

} // namespace kv::room::lk::e2ee
