/*
 * Stretches the key text into a 16-byte frame key with OpenSSL's PBKDF2, and throws rather than
 * return a key that was not derived.
 */
#include "platform/livekit/e2ee/frame_key.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace kv::room::lk::e2ee {

namespace {
constexpr char kSalt[] = "LKFrameEncryptionKey";
constexpr int kRounds = 100'000;
} // namespace

FrameKey deriveFrameKey(const QByteArray &material)
{
    FrameKey key;
    // sizeof also counts the terminating NUL; minus 1 leaves the 20 salt characters.
    if (PKCS5_PBKDF2_HMAC(material.constData(), static_cast<int>(material.size()),
                          reinterpret_cast<const unsigned char *>(kSalt), sizeof kSalt - 1, kRounds, EVP_sha256(),
                          static_cast<int>(key.bytes.size()), key.bytes.data())
        != 1)
        throw std::runtime_error("PBKDF2 failed"); // only on allocation failure inside OpenSSL
    return key;
}

} // namespace kv::room::lk::e2ee
