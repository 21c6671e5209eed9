/*
 * Encrypts and decrypts whole byte arrays with AES-256-GCM through OpenSSL, and converts bytes to
 * and from base64url text. encryptWith draws a random IV and leaves the work to encryptWithIv;
 * decrypt takes the resulting blob apart again and needs the same key and IV. Both directions run
 * their data through inSlices and reuse the input buffer when nothing else shares it. Calls share
 * only the fetched cipher; each makes its own context.
 */
#include "services/media_crypto.h"

#include <QtGlobal>
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kv {

namespace {

// `_algo`: the one AES-256-GCM cipher, fetched on first use and shared by every call.
const EVP_CIPHER *algo()
{
    // Initialised once, even when several threads arrive together. A failed fetch leaves null for
    // the rest of the run, so callers test algo() before using it.
    static const EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }
unsigned char *bytes(QByteArray &a) { return reinterpret_cast<unsigned char *>(a.data()); }

// OpenSSL takes int lengths; feed large buffers in slices.
constexpr qsizetype kSlice = 1 << 30;

template <typename Update>
bool inSlices(EVP_CIPHER_CTX *ctx, const unsigned char *in, unsigned char *out, qsizetype size, Update update)
{
    for (qsizetype done = 0; done < size;) {
        const int n = static_cast<int>(std::min(kSlice, size - done));
        int written = 0;
        if (update(ctx, out + done, &written, in + done, n) != 1 || written != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QByteArray> MediaCrypto::encryptWithIv(QByteArray plain, const QByteArray &key32, const QByteArray &iv)
{
    if (key32.size() != kKeySize || iv.size() != kIvSize || !algo())
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), algo(), bytes(key32), bytes(iv), nullptr) != 1)
        return std::nullopt;
    const qsizetype n = plain.size();
    QByteArray blob;
    const unsigned char *in = nullptr;
    if (plain.isDetached()) {
        // Our own copy: encrypt in place (counter mode allows it) and grow by the tag.
        blob = std::move(plain);
        // Resizing can move the buffer, so the input pointer is taken only afterwards.
        blob.resize(n + kTagSize);
        in = bytes(blob);
    } else {
        blob = QByteArray(n + kTagSize, Qt::Uninitialized);
        in = bytes(std::as_const(plain)); // reading must not detach the caller's array
    }
    int tail = 0;
    // The tag can be read only after the final step. It lands right behind the ciphertext: with n
    // = 100 it fills bytes 100 to 115.
    if (!inSlices(ctx.get(), in, bytes(blob), n, EVP_EncryptUpdate)
        || EVP_EncryptFinal_ex(ctx.get(), bytes(blob) + n, &tail) != 1 || tail != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(blob) + n) != 1)
        return std::nullopt;
    return blob;
}

std::optional<MediaCrypto::Encrypted> MediaCrypto::encryptWith(QByteArray plain, const QByteArray &key32)
{
    // GCM loses its protection when an IV repeats under one key, so a failing random source ends
    // the call.
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (RAND_bytes(bytes(iv), kIvSize) != 1)
        return std::nullopt;
    std::optional<QByteArray> blob = encryptWithIv(std::move(plain), key32, iv);
    if (!blob)
        return std::nullopt;
    return Encrypted{std::move(*blob), iv};
}

std::optional<QByteArray> MediaCrypto::decrypt(QByteArray blob, const QByteArray &key, const QByteArray &iv)
{
    if (blob.size() < kTagSize || key.size() != kKeySize || iv.size() != kIvSize || !algo())
        return std::nullopt;
    // A 116-byte blob gives n = 100; a 16-byte blob is an encrypted empty input, with n = 0.
    const qsizetype n = blob.size() - kTagSize;
    QByteArray tag = blob.right(kTagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), algo(), bytes(key), bytes(iv), nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return std::nullopt;
    // Our own copy: decrypt in place over the ciphertext. Otherwise into a new array.
    const bool inPlace = blob.isDetached();
    QByteArray plain = inPlace ? std::move(blob) : QByteArray(n, Qt::Uninitialized);
    const unsigned char *in = inPlace ? bytes(plain) : bytes(std::as_const(blob));
    int tail = 0;
    // The final step compares the tag; until it succeeds the bytes in plain are unverified.
    const bool ok = inSlices(ctx.get(), in, bytes(plain), n, EVP_DecryptUpdate)
                    && EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &tail) == 1 && tail == 0;
    if (!ok) {
        // The tag did not match: wipe what counter mode produced so none of it escapes.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    // After in-place work the array still ends with the 16 tag bytes; a new array already has
    // length n.
    plain.truncate(n);
    return plain;
}

QString MediaCrypto::_b64urlEnc(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> MediaCrypto::_b64urlDec(const QString &text)
{
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // One leftover character carries 6 bits, too few for a byte. Other lengths are padded: 43
    // characters get one "=" and decode to 32 bytes.
    if (standard.size() % 4 == 1)
        return std::nullopt;
    while (standard.size() % 4 != 0)
        standard += QLatin1Char('=');
    for (const QChar c : standard)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(standard.toLatin1(), QByteArray::Base64Encoding
                                                                           | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace kv
