// Encrypt + decrypt of one 25 MiB file: MediaCrypto as the file sharing uses it, and the
// reference: OpenSSL's EVP AES-256-GCM on the same buffer with preallocated outputs.
#include "services/media_crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace {

constexpr int kSize = 25 * 1024 * 1024;

QByteArray randomBytes(int n)
{
    // Qt::Uninitialized skips the zero fill, since RAND_bytes is there to write all n bytes
    // anyway.
    QByteArray b(n, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(b.data()), n);
    return b;
}

const QByteArray &plaintext()
{
    // Filled on the first call and shared from then on, so the three benchmarks seal the same
    // bytes.
    static const QByteArray plain = randomBytes(kSize);
    return plain;
}

// How file sharing calls it: the file's bytes are moved in, the downloaded blob too.
void mediaCryptoMoved(benchmark::State &state)
{
    const QByteArray key = randomBytes(32);
    for (auto _ : state) {
        state.PauseTiming(); // a fresh file in memory, as the picker hands it over
        QByteArray file = plaintext();
        // The assignment above only shares the static array; detach() makes the 25 MiB copy here,
        // with the timer stopped. Without it, the first write to the moved-in array would make
        // that copy while the clock runs.
        file.detach();
        state.ResumeTiming();
        auto sealed = kv::MediaCrypto::encryptWith(std::move(file), key);
        // Only the blob is moved out of the result; the iv beside it is still read in this same
        // call.
        const auto opened = kv::MediaCrypto::decrypt(std::move(sealed->blob), key, sealed->iv);
        if (!opened || opened->size() != kSize)
            throw std::runtime_error("round trip failed");
        benchmark::DoNotOptimize(opened->constData());
    }
    // Each iteration passes the file through twice, once sealing and once opening, so 25 MiB
    // counts as 50 MiB.
    state.SetBytesProcessed(state.iterations() * qint64(kSize) * 2);
}

// Inputs the caller keeps: every result is a freshly allocated array.
void mediaCryptoShared(benchmark::State &state)
{
    const QByteArray key = randomBytes(32);
    for (auto _ : state) {
        // plaintext() is a const reference and is not moved from, so the static array keeps its
        // bytes for the next iteration and no paused copy is needed.
        const auto sealed = kv::MediaCrypto::encryptWith(plaintext(), key);
        const auto opened = kv::MediaCrypto::decrypt(sealed->blob, key, sealed->iv);
        if (!opened || opened->size() != kSize)
            throw std::runtime_error("round trip failed");
        benchmark::DoNotOptimize(opened->constData());
    }
    state.SetBytesProcessed(state.iterations() * qint64(kSize) * 2);
}

void openSslRaw(benchmark::State &state)
{
    const QByteArray key = randomBytes(32);
    const QByteArray iv = randomBytes(12);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    const auto *in = reinterpret_cast<const unsigned char *>(plaintext().constData());
    // The 16 bytes beyond the ciphertext hold the GCM tag. Both vectors are zero-filled here, so
    // their memory has been written once before the timing starts.
    std::vector<unsigned char> sealed(kSize + 16), opened(kSize);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    for (auto _ : state) {
        int n = 0;
        EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(enc, cipher, k, v, nullptr);
        EVP_EncryptUpdate(enc, sealed.data(), &n, in, kSize);
        EVP_EncryptFinal_ex(enc, sealed.data() + kSize, &n);
        // The tag exists only after EncryptFinal, which adds no bytes in GCM: sealed holds kSize
        // bytes of ciphertext and then the tag.
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + kSize);
        EVP_CIPHER_CTX_free(enc);

        EVP_CIPHER_CTX *dec = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex2(dec, cipher, k, v, nullptr);
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + kSize);
        EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), kSize);
        // DecryptUpdate has already written the plaintext; only this call compares the tag set
        // above, and it returns 1 when the tag matches.
        if (EVP_DecryptFinal_ex(dec, opened.data() + kSize, &n) != 1)
            throw std::runtime_error("tag mismatch");
        EVP_CIPHER_CTX_free(dec);
        benchmark::DoNotOptimize(opened.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * qint64(kSize) * 2);
}

} // namespace

// scripts/bench compares every "<group>/<name>" with "<group>/reference".
BENCHMARK(mediaCryptoMoved)->Name("aes256gcm_25MiB/MediaCrypto_moved_in")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(mediaCryptoShared)->Name("aes256gcm_25MiB/MediaCrypto_kept_inputs")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(openSslRaw)->Name("aes256gcm_25MiB/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
