#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace kv {

// The encrypted file format: AES-256-GCM, 12-byte IV, empty associated data; the blob is
// the ciphertext followed by the 16-byte tag. The IV travels beside the blob.
class MediaCrypto {
public:
    struct Encrypted {
        QByteArray blob; // ciphertext + 16-byte tag, plaintext size + 16 bytes
        QByteArray iv;   // 12 bytes, fresh from the CSPRNG
    };

    static constexpr int kKeySize = 32;
    static constexpr int kIvSize = 12;
    static constexpr int kTagSize = 16;

    // Failures are values: absent, never an exception.
    //
    // Both operations take their input by value and return a new array as far as the caller
    // can tell. A caller that moves its only copy in (std::move(fileBytes)) lets the work
    // happen in that buffer: no second 25 MiB allocation and its page faults.

    // Absent when the key is not 32 bytes or the cipher or random source fails.
    static std::optional<Encrypted> encryptWith(QByteArray plain, const QByteArray &key32);
    // encryptWith under a given IV (12 bytes): for known-answer checks of the format only;
    // real use always takes a fresh IV through encryptWith.
    static std::optional<QByteArray> encryptWithIv(QByteArray plain, const QByteArray &key32, const QByteArray &iv);
    // Absent on a blob shorter than the tag, a key that is not 32 bytes, an IV that is not
    // 12 bytes, or a tag that does not match; never any part of the plaintext then.
    static std::optional<QByteArray> decrypt(QByteArray blob, const QByteArray &key, const QByteArray &iv);

    // base64url without "=" (32 bytes -> 43 characters, 12 bytes -> 16).
    static QString _b64urlEnc(const QByteArray &bytes);
    // base64url with or without trailing "="; absent on any other character or a length
    // of 4k + 1.
    static std::optional<QByteArray> _b64urlDec(const QString &text);
};

} // namespace kv
