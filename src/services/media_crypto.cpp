#include "services/media_crypto.h"

#include "core/secure_random.h"

#include <QLibrary>
#include <QtGlobal>
#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace kv {

namespace {

// libcrypto is opened the first time a file is sealed or opened (in a call), not linked: the
// app then starts without mapping and relocating it (about 1.8 ms of every start). The
// functions keep the header's own types.
struct Crypto {
    decltype(&EVP_CIPHER_fetch) cipherFetch = nullptr;
    decltype(&EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&EVP_CIPHER_CTX_ctrl) ctxCtrl = nullptr;
    decltype(&EVP_EncryptInit_ex2) encryptInit = nullptr;
    decltype(&EVP_EncryptUpdate) encryptUpdate = nullptr;
    decltype(&EVP_EncryptFinal_ex) encryptFinal = nullptr;
    decltype(&EVP_DecryptInit_ex2) decryptInit = nullptr;
    decltype(&EVP_DecryptUpdate) decryptUpdate = nullptr;
    decltype(&EVP_DecryptFinal_ex) decryptFinal = nullptr;
    decltype(&OPENSSL_cleanse) cleanse = nullptr;
    // `_algo`: the one AES-256-GCM cipher, fetched once and shared by every call.
    const EVP_CIPHER *gcm = nullptr;
};

// Null when libcrypto (of the major version these headers are) or one of its functions is
// missing.
const Crypto *crypto()
{
    static const std::optional<Crypto> loaded = []() -> std::optional<Crypto> {
        QLibrary library(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
        if (!library.load())
            return std::nullopt;
        Crypto c;
        bool all = true;
        const auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            all = all && function;
        };
        resolve(c.cipherFetch, "EVP_CIPHER_fetch");
        resolve(c.ctxNew, "EVP_CIPHER_CTX_new");
        resolve(c.ctxFree, "EVP_CIPHER_CTX_free");
        resolve(c.ctxCtrl, "EVP_CIPHER_CTX_ctrl");
        resolve(c.encryptInit, "EVP_EncryptInit_ex2");
        resolve(c.encryptUpdate, "EVP_EncryptUpdate");
        resolve(c.encryptFinal, "EVP_EncryptFinal_ex");
        resolve(c.decryptInit, "EVP_DecryptInit_ex2");
        resolve(c.decryptUpdate, "EVP_DecryptUpdate");
        resolve(c.decryptFinal, "EVP_DecryptFinal_ex");
        resolve(c.cleanse, "OPENSSL_cleanse");
        if (!all)
            return std::nullopt;
        // The library stays loaded: a QLibrary going away does not unload it.
        c.gcm = c.cipherFetch(nullptr, "AES-256-GCM", nullptr);
        if (!c.gcm)
            return std::nullopt;
        return c;
    }();
    return loaded ? &*loaded : nullptr;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newContext(const Crypto &c) { return CipherCtx(c.ctxNew(), c.ctxFree); }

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
    const Crypto *c = crypto();
    if (key32.size() != kKeySize || iv.size() != kIvSize || !c)
        return std::nullopt;
    CipherCtx ctx = newContext(*c);
    if (!ctx || c->encryptInit(ctx.get(), c->gcm, bytes(key32), bytes(iv), nullptr) != 1)
        return std::nullopt;
    const qsizetype n = plain.size();
    QByteArray blob;
    const unsigned char *in = nullptr;
    if (plain.isDetached()) {
        // Our own copy: encrypt in place (counter mode allows it) and grow by the tag.
        blob = std::move(plain);
        blob.resize(n + kTagSize);
        in = bytes(blob);
    } else {
        blob = QByteArray(n + kTagSize, Qt::Uninitialized);
        in = bytes(std::as_const(plain)); // reading must not detach the caller's array
    }
    int tail = 0;
    if (!inSlices(ctx.get(), in, bytes(blob), n, c->encryptUpdate)
        || c->encryptFinal(ctx.get(), bytes(blob) + n, &tail) != 1 || tail != 0
        || c->ctxCtrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(blob) + n) != 1)
        return std::nullopt;
    return blob;
}

std::optional<MediaCrypto::Encrypted> MediaCrypto::encryptWith(QByteArray plain, const QByteArray &key32)
{
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (!fillSecureRandom(iv.data(), kIvSize))
        return std::nullopt;
    std::optional<QByteArray> blob = encryptWithIv(std::move(plain), key32, iv);
    if (!blob)
        return std::nullopt;
    return Encrypted{std::move(*blob), iv};
}

std::optional<QByteArray> MediaCrypto::decrypt(QByteArray blob, const QByteArray &key, const QByteArray &iv)
{
    const Crypto *c = crypto();
    if (blob.size() < kTagSize || key.size() != kKeySize || iv.size() != kIvSize || !c)
        return std::nullopt;
    const qsizetype n = blob.size() - kTagSize;
    QByteArray tag = blob.right(kTagSize);
    CipherCtx ctx = newContext(*c);
    if (!ctx || c->decryptInit(ctx.get(), c->gcm, bytes(key), bytes(iv), nullptr) != 1
        || c->ctxCtrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return std::nullopt;
    // Our own copy: decrypt in place over the ciphertext. Otherwise into a new array.
    const bool inPlace = blob.isDetached();
    QByteArray plain = inPlace ? std::move(blob) : QByteArray(n, Qt::Uninitialized);
    const unsigned char *in = inPlace ? bytes(plain) : bytes(std::as_const(blob));
    int tail = 0;
    const bool ok = inSlices(ctx.get(), in, bytes(plain), n, c->decryptUpdate)
                    && c->decryptFinal(ctx.get(), bytes(plain) + n, &tail) == 1 && tail == 0;
    if (!ok) {
        // The tag did not match: wipe what counter mode produced so none of it escapes.
        c->cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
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
