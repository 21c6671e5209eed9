/*
 * Turns received frames back into plain ones. A frame ending in the room's SIF trailer is passed
 * on without decryption; any other is taken apart from its end, where the key index selects one of
 * the stored contexts. setKey must have filled that slot first, and the outcome tells the caller
 * which step failed.
 */
#include "platform/livekit/e2ee/frame_decryptor.h"

#include "platform/livekit/e2ee/gcm_context.h"

#include <algorithm>
#include <cstring>

namespace kv::room::lk::e2ee {

FrameDecryptor::FrameDecryptor() = default;
FrameDecryptor::~FrameDecryptor() = default;

void FrameDecryptor::setKey(std::uint8_t index, const FrameKey &key)
{
    if (index < kKeyRingSize)
        m_keys[index] = std::make_unique<GcmContext>(key, GcmContext::Direction::Open);
}

bool FrameDecryptor::setSifTrailer(std::span<const std::uint8_t> trailer)
{
    if (trailer.size() > kMaxSifTrailer)
        return false;
    m_sifTrailer.assign(trailer.begin(), trailer.end());
    return true;
}

DecryptResult FrameDecryptor::decrypt(FrameKind kind, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out)
{
    if (out.size() < frame.size())
        return {DecryptOutcome::TooShort, 0};
    const std::size_t sif = m_sifTrailer.size();
    // An empty trailer would match any frame, hence the test for sif > 0.
    if (sif > 0 && frame.size() >= sif && std::equal(m_sifTrailer.begin(), m_sifTrailer.end(), frame.end() - sif)) {
        std::memmove(out.data(), frame.data(), frame.size() - sif);
        return {DecryptOutcome::ServerInjected, frame.size() - sif};
    }

    const std::size_t header = clearHeaderSize(kind, frame);
    if (header == 0 || frame.size() < header + kFrameOverhead)
        return {DecryptOutcome::TooShort, 0};
    // A frame is laid out as clear header, body, tag, IV, IV length, key index, so the last two
    // bytes are read first.
    const std::uint8_t ivLength = frame[frame.size() - 2];
    const std::uint8_t keyIndex = frame[frame.size() - 1];
    if (ivLength != kIvSize)
        return {DecryptOutcome::BadTrailer, 0};
    if (keyIndex >= kKeyRingSize || !m_keys[keyIndex])
        return {DecryptOutcome::UnknownKeyIndex, 0};

    // With a 10-byte header, a frame of 110 + kFrameOverhead bytes has a body of 100 and comes out
    // as 110.
    const std::size_t body = frame.size() - header - kFrameOverhead;
    const std::uint8_t *const tag = frame.data() + header + body;
    const std::uint8_t *const iv = tag + kTagSize;
    // The header stays where it is when decrypting in place; memmove covers both cases.
    std::memmove(out.data(), frame.data(), header);
    // The clear header goes in as associated data, so a change to it fails the tag check too.
    if (!m_keys[keyIndex]->open(iv, frame.first(header), frame.subspan(header, body), tag, out.data() + header)) {
        std::memset(out.data(), 0, header);
        return {DecryptOutcome::AuthFailed, 0};
    }
    return {DecryptOutcome::Decrypted, header + body};
}

} // namespace kv::room::lk::e2ee
