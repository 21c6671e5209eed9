// Encrypt + decrypt of every frame of a recorded 720p VP8 stream: our frame cryptor in
// LiveKit's layout, and the reference: OpenSSL's EVP AES-128-GCM sealing and opening the same
// bytes (clear header as associated data) with contexts and buffers prepared in advance.
#include "platform/livekit/e2ee/frame_decryptor.h"
#include "platform/livekit/e2ee/frame_encryptor.h"
#include "recorded_stream.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdexcept>

using namespace kv::room::lk::e2ee;

namespace {

// Fixed bytes, so both benchmarks and repeated runs use the same key. The cast keeps the low 8
// bits: byte 0 is 1, byte 1 is 30, byte 9 is 262 - 256 = 6.
FrameKey benchKey()
{
    FrameKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i)
        key.bytes[i] = static_cast<std::uint8_t>(i * 29 + 1);
    return key;
}

// Lets the callers size their buffers once for the whole stream, so that no frame makes them grow
// inside the timed loop.
std::size_t largestFrame(const RecordedStream &s)
{
    std::size_t most = 0;
    for (const auto &f : s.frames)
        most = std::max(most, f.size());
    return most;
}

// One iteration is the whole stream, not one frame. The per_frame counter multiplies the frame
// count by the iterations, divides by the time and inverts: 150 frames, 10 iterations and 3 s give
// 500 frames/s, so 0.002 s. The average needs a stream with at least one frame.
void report(benchmark::State &state, const RecordedStream &s)
{
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.bytes) * 2);
    // Seconds per frame (encrypt and decrypt), shown in the unit of the figure.
    state.counters["per_frame"] = benchmark::Counter(double(s.frames.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["frames"] = double(s.frames.size());
    state.counters["key_frames"] = s.keyFrames;
    state.counters["avg_frame_bytes"] = double(s.bytes) / double(s.frames.size());
}

void frameCryptor(benchmark::State &state)
{
    const RecordedStream &s = recorded720pVp8();
    FrameEncryptor enc;
    enc.setKey(benchKey(), kSharedKeyIndex);
    FrameDecryptor dec;
    dec.setKey(kSharedKeyIndex, benchKey());
    std::vector<std::uint8_t> sealed(FrameEncryptor::encryptedSize(largestFrame(s))), opened(sealed.size());
    for (auto _ : state) {
        for (const auto &frame : s.frames) {
            const std::size_t n = enc.encrypt(FrameKind::Vp8, frame, sealed);
            // Only the first n bytes belong to this frame; behind them the buffer may still hold
            // the end of a longer one.
            const DecryptResult r = dec.decrypt(FrameKind::Vp8, std::span(sealed).first(n), opened);
            if (r.outcome != DecryptOutcome::Decrypted || r.size != frame.size())
                throw std::runtime_error("round trip failed");
            benchmark::DoNotOptimize(opened.data());
        }
    }
    report(state, s);
}

void openSslRaw(benchmark::State &state)
{
    const RecordedStream &s = recorded720pVp8();
    const FrameKey key = benchKey();
    const unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<unsigned char> sealed(largestFrame(s) + 16), opened(sealed.size());
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX *dec = EVP_CIPHER_CTX_new();
    // The cipher and key go in once, without an iv. The Init calls in the loop pass null for both,
    // which keeps the prepared key and starts a new message with the iv.
    EVP_EncryptInit_ex2(enc, cipher, key.bytes.data(), nullptr, nullptr);
    EVP_DecryptInit_ex2(dec, cipher, key.bytes.data(), nullptr, nullptr);
    for (auto _ : state) {
        for (const auto &frame : s.frames) {
            // A 0 in the lowest bit of the first byte marks a VP8 key frame, which keeps 10 bytes
            // clear; other frames keep 3. A key frame of 5,000 bytes thus has 4,990 to encrypt.
            const int header = (frame[0] & 1) == 0 ? 10 : 3;
            const int body = int(frame.size()) - header;
            int n = 0;
            EVP_EncryptInit_ex2(enc, nullptr, nullptr, iv, nullptr);
            // A null output makes these bytes associated data: authenticated, but neither
            // encrypted nor copied to sealed. They must go in before the body.
            EVP_EncryptUpdate(enc, nullptr, &n, frame.data(), header);
            EVP_EncryptUpdate(enc, sealed.data(), &n, frame.data() + header, body);
            EVP_EncryptFinal_ex(enc, sealed.data() + body, &n);
            EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + body);

            EVP_DecryptInit_ex2(dec, nullptr, nullptr, iv, nullptr);
            // sealed holds just the body and the tag, so the header comes from the recorded frame
            // again; the tag matches only if it is the same as when sealing.
            EVP_DecryptUpdate(dec, nullptr, &n, frame.data(), header);
            EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), body);
            EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + body);
            if (EVP_DecryptFinal_ex(dec, opened.data() + body, &n) != 1)
                throw std::runtime_error("tag mismatch");
            benchmark::DoNotOptimize(opened.data());
        }
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_CIPHER_free(cipher);
    report(state, s);
}

} // namespace

// scripts/bench compares every "<group>/<name>" with "<group>/reference".
BENCHMARK(frameCryptor)->Name("vp8_720p_stream/FrameCryptor")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(openSslRaw)->Name("vp8_720p_stream/reference")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
