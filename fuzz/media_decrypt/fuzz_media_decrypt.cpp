// A blob with a key and an IV of any length. The first two bytes give the key and IV lengths
// (mod 64), the rest is key, IV and blob. Besides not crashing: a forged blob never opens
// under the real key, and a real one (sealed here) opens to its plaintext exactly.
#include "services/media_crypto.h"

#include <cstdint>
#include <cstdlib>

using kv::MediaCrypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t keySize = data[0] % 64, ivSize = data[1] % 64;
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QByteArray key = rest.left(qsizetype(keySize));
    const QByteArray iv = rest.mid(qsizetype(keySize), qsizetype(ivSize));
    const QByteArray blob = rest.mid(qsizetype(keySize + ivSize));

    const auto opened = MediaCrypto::decrypt(blob, key, iv);
    if (opened && (key.size() != MediaCrypto::kKeySize || iv.size() != MediaCrypto::kIvSize
                   || opened->size() != blob.size() - MediaCrypto::kTagSize))
        std::abort();

    // The same bytes sealed properly must open, and any one flipped bit must not.
    const QByteArray realKey(MediaCrypto::kKeySize, 'K'), realIv(MediaCrypto::kIvSize, 'I');
    const auto sealed = MediaCrypto::encryptWithIv(blob, realKey, realIv);
    if (!sealed || MediaCrypto::decrypt(*sealed, realKey, realIv) != blob)
        std::abort();
    QByteArray forged = *sealed;
    forged[qsizetype(data[0]) % forged.size()] ^= char(1u << (data[1] % 8));
    if (MediaCrypto::decrypt(forged, realKey, realIv))
        std::abort();
    return 0;
}
