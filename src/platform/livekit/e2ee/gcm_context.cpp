/*
 * Runs AES-128-GCM through OpenSSL's EVP interface on a cipher context that keeps its key between
 * messages. The constructor fixes key and direction; each seal or open then supplies a new IV,
 * feeds the associated data before the payload, and ends with the tag. All of that state sits in
 * one context, so calls on the same object must not overlap.
 */
#include "platform/livekit/e2ee/gcm_context.h"

#include <climits>
#include <cstring>
#include <new>
#include <openssl/evp.h>

namespace kv::room::lk::e2ee {

namespace {

const EVP_CIPHER *aes128Gcm()
{
    static const EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}

// EVP takes lengths as int, so a larger size has to be refused before the casts cut it short.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

} // namespace

void GcmContext::Free::operator()(evp_cipher_ctx_st *ctx) const { EVP_CIPHER_CTX_free(ctx); }

GcmContext::GcmContext(const FrameKey &key, Direction direction)
    : m_ctx(EVP_CIPHER_CTX_new())
{
    const int enc = direction == Direction::Seal ? 1 : 0;
    if (!m_ctx || !aes128Gcm() || EVP_CipherInit_ex2(m_ctx.get(), aes128Gcm(), key.bytes.data(), nullptr, enc, nullptr) != 1)
        throw std::bad_alloc();
}

GcmContext::~GcmContext() = default;

bool GcmContext::seal(const std::uint8_t *iv, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
                      std::uint8_t *out, std::uint8_t *tag)
{
    EVP_CIPHER_CTX *ctx = m_ctx.get();
    int n = 0;
    // Null cipher and key keep those of the constructor. No IV length is set, so GCM's default of
    // 12 bytes applies, which is kIvSize.
    if (!fitsInt(aad.size()) || !fitsInt(in.size()) || EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) != 1)
        return false;
    // A null output pointer tells EVP that this is associated data: covered by the tag, not
    // encrypted.
    if (!aad.empty() && EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (!in.empty() && EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    return EVP_EncryptFinal_ex(ctx, out + in.size(), &n) == 1
           && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool GcmContext::open(const std::uint8_t *iv, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
                      const std::uint8_t *tag, std::uint8_t *out)
{
    EVP_CIPHER_CTX *ctx = m_ctx.get();
    int n = 0;
    bool ok = fitsInt(aad.size()) && fitsInt(in.size()) && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) == 1
              && (aad.empty() || EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1)
              && (in.empty() || EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) == 1);
    // The tag control wants a writable pointer but only reads from it.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), const_cast<std::uint8_t *>(tag)) == 1
         && EVP_DecryptFinal_ex(ctx, out + in.size(), &n) == 1;
    // The update call has already written plaintext before the tag is checked, so a failure must
    // wipe it. When used in place, this overwrites the ciphertext as well.
    if (!ok && !in.empty())
        std::memset(out, 0, in.size());
    return ok;
}

} // namespace kv::room::lk::e2ee
