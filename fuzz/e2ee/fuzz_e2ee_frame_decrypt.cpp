// Feeds frames to the frame decryptor as they could arrive from a peer or the server:
// arbitrary bytes (malformed trailers, IV lengths, key indexes, truncations) and frames we
// sealed ourselves and then altered. Besides not crashing: nothing forged or altered may
// decrypt, an untouched frame must, and a failure must leave no bytes behind.
#include "platform/livekit/e2ee/frame_decryptor.h"
#include "platform/livekit/e2ee/frame_encryptor.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace kv::room::lk::e2ee;

namespace {

constexpr std::uint8_t kSif[] = {0x53, 0x49, 0x46, 0xa5, 0x5a};

FrameKey fixedKey(std::uint8_t seed)
{
    FrameKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i)
        key.bytes[i] = static_cast<std::uint8_t>(seed + i * 17);
    return key;
}

FrameDecryptor &decryptor()
{
    static FrameDecryptor *dec = [] {
        auto *d = new FrameDecryptor;
        d->setKey(0, fixedKey(1));
        d->setKey(5, fixedKey(2));
        d->setSifTrailer(kSif);
        return d;
    }();
    return *dec;
}

bool allZero(const std::vector<std::uint8_t> &b) { return std::all_of(b.begin(), b.end(), [](auto c) { return c == 0; }); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint8_t mode = data[0];
    const FrameKind kind = (mode & 1) ? FrameKind::Opus : FrameKind::Vp8;
    const std::span<const std::uint8_t> rest(data + 4, size - 4);

    if ((mode & 2) == 0) {
        // Raw bytes from the wire, decrypted into a separate buffer or in place.
        std::vector<std::uint8_t> frame(rest.begin(), rest.end());
        std::vector<std::uint8_t> out(frame.size(), 0);
        const bool inPlace = mode & 4;
        const DecryptResult r = decryptor().decrypt(kind, frame, inPlace ? std::span(frame) : std::span(out));
        if (r.size > rest.size() || r.outcome == DecryptOutcome::Decrypted)
            std::abort(); // forging a tag by chance does not happen
        if (r.outcome == DecryptOutcome::ServerInjected
            && !std::equal(rest.begin(), rest.begin() + std::ptrdiff_t(r.size), (inPlace ? frame : out).begin()))
            std::abort();
        if (!r.usable() && !inPlace && !allZero(out))
            std::abort();
        return 0;
    }

    // Sealed by us under slot 0 or 5, then possibly altered at one byte or truncated.
    static FrameEncryptor *encryptors[2] = {nullptr, nullptr};
    const int slot = (mode & 4) ? 1 : 0;
    if (!encryptors[slot]) {
        encryptors[slot] = new FrameEncryptor;
        encryptors[slot]->setKey(fixedKey(slot == 0 ? 1 : 2), slot == 0 ? 0 : 5);
    }
    std::vector<std::uint8_t> sealed(FrameEncryptor::encryptedSize(rest.size()));
    sealed.resize(encryptors[slot]->encrypt(kind, rest, sealed));
    if (sealed.empty())
        return 0; // below the clear header: not a frame
    const std::size_t at = ((std::size_t(data[1]) << 8) | data[2]) % sealed.size();
    const std::uint8_t flip = data[3];
    const bool truncate = mode & 8;
    if (truncate)
        sealed.resize(at);
    else
        sealed[at] ^= flip;
    const bool altered = truncate || flip != 0;

    std::vector<std::uint8_t> out(sealed.size(), 0);
    const DecryptResult r = decryptor().decrypt(kind, sealed, out);
    if (!altered && (r.outcome != DecryptOutcome::Decrypted || !std::equal(rest.begin(), rest.end(), out.begin())
                     || r.size != rest.size()))
        std::abort();
    if (altered && r.outcome == DecryptOutcome::Decrypted)
        std::abort();
    return 0;
}
