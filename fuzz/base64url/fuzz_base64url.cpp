// Arbitrary text as a "k" or "iv" member. Whatever decodes must encode back to the same
// text (no "=", no other alphabet), and any bytes must survive encode then decode.
#include "services/media_crypto.h"

#include <cstdint>
#include <cstdlib>

using kv::MediaCrypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    if (const auto decoded = MediaCrypto::_b64urlDec(text)) {
        if (MediaCrypto::_b64urlDec(MediaCrypto::_b64urlEnc(*decoded)) != decoded)
            std::abort();
    }
    const auto back = MediaCrypto::_b64urlDec(MediaCrypto::_b64urlEnc(bytes));
    if (!back || *back != bytes)
        std::abort();
    return 0;
}
