#pragma once
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/livekit/e2ee/frame_layout.h"

#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace kv::room::lk::e2ee {

// One AES-128-GCM key, set up once and reused for every frame of a stream: only the IV
// changes per call, so no allocation and no key schedule per frame.
class GcmContext {
public:
    enum class Direction { Seal, Open };
    GcmContext(const FrameKey &key, Direction direction);
    ~GcmContext();
    GcmContext(const GcmContext &) = delete;
    GcmContext &operator=(const GcmContext &) = delete;

    // Encrypts `in` to `out` (same size, may be the same memory) and writes the tag.
    bool seal(const std::uint8_t *iv, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
              std::uint8_t *out, std::uint8_t *tag);
    // Decrypts `in` to `out` (may be the same memory); false when the tag does not verify, in
    // which case `out` is zeroed rather than left holding unauthenticated bytes.
    bool open(const std::uint8_t *iv, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
              const std::uint8_t *tag, std::uint8_t *out);

private:
    struct Free {
        void operator()(evp_cipher_ctx_st *ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> m_ctx;
};

} // namespace kv::room::lk::e2ee
