/*
 * Seals and opens single data packets with AES-GCM. Sending wraps the payload in a user message,
 * serialises it and encrypts the result; receiving checks the packet's fields, decrypts, and then
 * parses the same message. The encrypted value is the ciphertext with the tag directly behind it,
 * while IV and key index travel in fields of their own. Failures give nothing instead of raising.
 */
#include "platform/livekit/e2ee/data_packet_crypto.h"

#include "platform/livekit/e2ee/gcm_context.h"

#include <openssl/rand.h>
#include <span>
#include <string>

namespace kv::room::lk::e2ee {

namespace {
// A view without a copy: the string must outlive the span and keep its buffer.
std::span<const std::uint8_t> bytesOf(const std::string &s)
{
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}
} // namespace

std::optional<QByteArray> decryptDataPacket(const kv::lkproto::EncryptedPacket &packet, const KeyRing &keys)
{
    const std::string &sealed = packet.encrypted_value();
    // The web client leaves the type unset (NONE) on what it seals with AES-GCM; only a
    // custom scheme is beyond us.
    const auto type = packet.encryption_type();
    // These checks carry the code below: the index is in range before the ring is read, the slot
    // is filled before it is dereferenced, and the size cannot go below zero when the tag is taken
    // off.
    if ((type != kv::lkproto::Encryption::GCM && type != kv::lkproto::Encryption::NONE) || packet.iv().size() != kIvSize
        || packet.key_index() >= static_cast<unsigned>(kKeyRingSize) || !keys[packet.key_index()]
        || sealed.size() < kTagSize || sealed.size() > static_cast<std::size_t>(kMaxEncryptedDataPacket))
        return std::nullopt;

    const std::size_t body = sealed.size() - kTagSize;
    std::string plain(body, '\0');
    GcmContext gcm(*keys[packet.key_index()], GcmContext::Direction::Open);
    if (!gcm.open(bytesOf(packet.iv()).data(), {}, bytesOf(sealed).first(body),
                  bytesOf(sealed).data() + body, reinterpret_cast<std::uint8_t *>(plain.data())))
        return std::nullopt;

    // Parsing waits until the tag has verified, so the parser sees only bytes sealed under this
    // key.
    kv::lkproto::EncryptedPacketPayload payload;
    if (!payload.ParseFromString(plain) || !payload.has_user())
        return std::nullopt;
    const std::string &bytes = payload.user().payload();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<kv::lkproto::EncryptedPacket> encryptDataPacket(const QByteArray &payload, const FrameKey &key,
                                                              std::uint8_t keyIndex)
{
    kv::lkproto::EncryptedPacketPayload inner;
    inner.mutable_user()->set_payload(payload.constData(), static_cast<std::size_t>(payload.size()));
    const std::string plain = inner.SerializeAsString();

    // GCM breaks down when an IV repeats under one key, so each packet draws a new one and a
    // failing random source means no packet.
    std::string iv(kIvSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), static_cast<int>(iv.size())) != 1)
        return std::nullopt;
    // GCM keeps the length: 100 serialised bytes give 100 bytes of ciphertext, and the tag starts
    // at offset 100.
    std::string sealed(plain.size() + kTagSize, '\0');
    auto *out = reinterpret_cast<std::uint8_t *>(sealed.data());
    GcmContext gcm(key, GcmContext::Direction::Seal);
    if (!gcm.seal(bytesOf(iv).data(), {}, bytesOf(plain), out, out + plain.size()))
        return std::nullopt;

    kv::lkproto::EncryptedPacket packet;
    packet.set_encryption_type(kv::lkproto::Encryption::GCM);
    packet.set_iv(iv);
    packet.set_key_index(keyIndex);
    packet.set_encrypted_value(std::move(sealed));
    return packet;
}

} // namespace kv::room::lk::e2ee
