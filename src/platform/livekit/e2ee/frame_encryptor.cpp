/*
 * Encrypts outgoing frames, leaving a clear header that the tag still covers, and appends tag, IV,
 * IV length and key index. The IV is a random prefix fixed at construction plus a counter that
 * goes up per frame. setKey must come first; without a key, encrypt returns 0.
 */
#include "platform/livekit/e2ee/frame_encryptor.h"

#include "platform/livekit/e2ee/gcm_context.h"

#include <cstring>
#include <openssl/rand.h>
#include <stdexcept>

namespace kv::room::lk::e2ee {

namespace {
template <typename T>
T randomValue()
{
    T value{};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
        throw std::runtime_error("no random source");
    return value;
}

// The lowest byte goes last: 0x0102 in 4 bytes becomes 00 01 02 00 read backwards, that is 00 00
// 01 02 in memory.
void putBigEndian(std::uint8_t *to, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        to[i] = static_cast<std::uint8_t>(value);
}
} // namespace

FrameEncryptor::FrameEncryptor()
    : m_ivPrefix(randomValue<std::uint32_t>())
    , m_counter(randomValue<std::uint64_t>())
{
}

FrameEncryptor::~FrameEncryptor() = default;

// The IV counter runs on across key changes, so setting the same key again does not repeat an IV.
void FrameEncryptor::setKey(const FrameKey &key, std::uint8_t keyIndex)
{
    m_gcm = std::make_unique<GcmContext>(key, GcmContext::Direction::Seal);
    m_keyIndex = keyIndex;
}

std::size_t FrameEncryptor::encrypt(FrameKind kind, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out)
{
    const std::size_t header = clearHeaderSize(kind, frame);
    if (!m_gcm || header == 0 || frame.size() < header || out.size() < encryptedSize(frame.size()))
        return 0;
    const std::size_t body = frame.size() - header;
    std::uint8_t *const tag = out.data() + frame.size();
    std::uint8_t *const iv = tag + kTagSize;
    putBigEndian(iv, m_ivPrefix, 4);
    // The counter moves on before sealing, so a failed seal uses up its value too.
    putBigEndian(iv + 4, m_counter++, 8);

    // memcpy needs separate buffers: out must not overlap frame here.
    std::memcpy(out.data(), frame.data(), header);
    if (!m_gcm->seal(iv, frame.first(header), frame.subspan(header, body), out.data() + header, tag))
        return 0;
    iv[kIvSize] = static_cast<std::uint8_t>(kIvSize);
    iv[kIvSize + 1] = m_keyIndex;
    return encryptedSize(frame.size());
}

} // namespace kv::room::lk::e2ee
