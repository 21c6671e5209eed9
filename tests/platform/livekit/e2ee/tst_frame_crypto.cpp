// Frame keys, the frame cryptor and encrypted data packets.
#include "platform/livekit/e2ee/data_packet_crypto.h"
#include "platform/livekit/e2ee/frame_decryptor.h"
#include "platform/livekit/e2ee/frame_encryptor.h"
#include "platform/livekit/e2ee/gcm_context.h"

#include <QSet>
#include <QTest>
#include <functional>

using namespace kv::room::lk::e2ee;

namespace {

// A meeting key text (43 characters of base64url) and its frame key, computed with WebCrypto
// (tools/e2ee/lk_e2ee_vectors.mjs) and Python's hashlib.pbkdf2_hmac.
const QByteArray kKeyText = "Kessmar_Vergaderen-testsleutel_0123456789ab";
// 32 hex digits, so a frame key of 16 bytes.
const QByteArray kDerivedHex = "22b95bd4d179c5bf5897accce9b83b86";

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const QByteArray &a) { return Bytes(a.begin(), a.end()); }
QByteArray qbytes(const Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }

// Repeatable test data of any size, including zero. The first byte is chosen by the caller,
// because for VP8 its low bit selects key or delta frame.
Bytes pattern(std::size_t size, std::uint8_t first)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // An empty frame has no first byte to set.
    if (size > 0)
        b[0] = first;
    return b;
}

const FrameKey &meetingKey()
{
    // Derived once and shared, as nearly every test below uses it.
    static const FrameKey key = deriveFrameKey(kKeyText);
    return key;
}

// Allocates the largest size the result can need, then shrinks to what encrypt reports as written.
// A refusal returns 0 and so gives an empty vector.
Bytes encrypt(FrameEncryptor &enc, FrameKind kind, const Bytes &frame)
{
    Bytes out(FrameEncryptor::encryptedSize(frame.size()));
    out.resize(enc.encrypt(kind, frame, out));
    return out;
}

struct Opened {
    DecryptResult result;
    Bytes frame;      // the usable bytes
    Bytes whole;      // the whole output buffer, to check nothing is left behind
};

// The output buffer is as large as the input and starts as zeros, so bytes left behind by a failed
// decryption can be seen in whole. With result.size 0, frame comes out empty.
Opened decrypt(FrameDecryptor &dec, FrameKind kind, const Bytes &frame)
{
    Opened o;
    o.whole.assign(frame.size(), 0);
    o.result = dec.decrypt(kind, frame, o.whole);
    o.frame.assign(o.whole.begin(), o.whole.begin() + std::ptrdiff_t(o.result.size));
    return o;
}

// One decryptor shared by several tests, given the same key on each call. It must stay without a
// server trailer, so the test for injected frames makes its own.
FrameDecryptor &meetingDecryptor()
{
    static FrameDecryptor dec;
    dec.setKey(kSharedKeyIndex, meetingKey());
    return dec;
}

} // namespace

// The test tables store their values as QVariant, which needs these registrations at global scope.
Q_DECLARE_METATYPE(FrameKind)
Q_DECLARE_METATYPE(DecryptOutcome)
using Mutation = std::function<void(Bytes &)>;
// Rows carry a function that edits a correctly sealed frame, so each row shows just the damage it
// does.
Q_DECLARE_METATYPE(Mutation)
using PacketEdit = std::function<void(kv::lkproto::EncryptedPacket &)>;
Q_DECLARE_METATYPE(PacketEdit)

class TstFrameCrypto : public QObject {
    Q_OBJECT
private slots:
    void derivesTheKeyOfTheOfficialClients()
    {
        QCOMPARE(qbytes(Bytes(meetingKey().bytes.begin(), meetingKey().bytes.end())).toHex(), kDerivedHex);
        // The text is the material, not the 32 bytes it encodes.
        const QByteArray decoded = QByteArray::fromBase64(kKeyText, QByteArray::Base64UrlEncoding);
        // 43 characters of 6 bits hold 258 bits, which gives 32 whole bytes.
        QCOMPARE(decoded.size(), 32);
        // Guards against decoding the text first: that would give a key that looks valid but opens
        // nothing from other clients.
        QVERIFY(deriveFrameKey(decoded) != meetingKey());
    }

    // A VP8 delta frame encrypted by WebCrypto in the web client's layout.
    void decryptsAFrameOfTheWebClient()
    {
        // A fixed vector of 50 bytes for a 20 byte frame: the first three match the plaintext
        // below, and the last two are IV length 12 and key index 0. It catches a layout change
        // that a round trip with our own encryptor would miss.
        const Bytes sealed = bytes(QByteArray::fromHex(
            "b102000cd2b012112fc1f4086517b92671f05480eb4820817649fdde911de2e45e5c8c271f29bd7baeb619ecaeb56dfc0c00"));
        const Opened o = decrypt(meetingDecryptor(), FrameKind::Vp8, sealed);
        QCOMPARE(o.result.outcome, DecryptOutcome::Decrypted);
        QCOMPARE(qbytes(o.frame).toHex(), QByteArray("b102009d012a8002e00102030405060708090a0b"));
    }

    // The column "clear" is the number of leading bytes left unencrypted: 10 for a VP8 key frame,
    // 3 for a delta frame, 1 for Opus.
    void roundTripsInTheOfficialLayout_data()
    {
        QTest::addColumn<FrameKind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("clear");
        QTest::newRow("vp8 key frame") << FrameKind::Vp8 << 9000 << 0x50 << 10;
        QTest::newRow("vp8 key frame, header only") << FrameKind::Vp8 << 10 << 0x10 << 10;
        QTest::newRow("vp8 delta frame") << FrameKind::Vp8 << 1500 << 0x31 << 3;
        QTest::newRow("vp8 delta frame, header only") << FrameKind::Vp8 << 3 << 0x01 << 3;
        QTest::newRow("opus") << FrameKind::Opus << 120 << 0x78 << 1;
        QTest::newRow("opus, TOC only") << FrameKind::Opus << 1 << 0xf8 << 1;
    }
    void roundTripsInTheOfficialLayout()
    {
        QFETCH(FrameKind, kind);
        QFETCH(int, size);
        QFETCH(int, first);
        QFETCH(int, clear);
        FrameEncryptor enc;
        enc.setKey(meetingKey(), kSharedKeyIndex);
        const Bytes plain = pattern(std::size_t(size), std::uint8_t(first));
        const Bytes sealed = encrypt(enc, kind, plain);

        QCOMPARE(sealed.size(), plain.size() + 30);
        // The clear prefix must come through byte for byte, since others read the frame type from
        // it.
        QVERIFY(std::equal(plain.begin(), plain.begin() + clear, sealed.begin()));
        // With a header-only frame the compared range is empty and std::equal returns true, so the
        // check would fail for no reason. Very short ranges could also match by chance.
        if (size - clear >= 8) // ciphertext is not the plaintext
            QVERIFY(!std::equal(plain.begin() + clear, plain.end(), sealed.begin() + clear));
        QCOMPARE(int(sealed[sealed.size() - 2]), 12);
        QCOMPARE(int(sealed[sealed.size() - 1]), 0);

        const Opened o = decrypt(meetingDecryptor(), kind, sealed);
        QCOMPARE(o.result.outcome, DecryptOutcome::Decrypted);
        QVERIFY(o.frame == plain);

        // In place, as the GStreamer element may do.
        Bytes inPlace = sealed;
        // Input and output are the same buffer here, so decrypt must not overwrite bytes it still
        // has to read.
        const DecryptResult r = meetingDecryptor().decrypt(kind, inPlace, inPlace);
        QCOMPARE(r.outcome, DecryptOutcome::Decrypted);
        inPlace.resize(r.size);
        QVERIFY(inPlace == plain);
    }

    void usesAFreshIvForEveryFrame()
    {
        // Two encryptors with the same key stand for two senders in one meeting. Under GCM, using
        // an IV twice with one key breaks both secrecy and authentication, so they must not repeat
        // each other's either.
        FrameEncryptor a, b;
        a.setKey(meetingKey(), 0);
        b.setKey(meetingKey(), 0);
        const Bytes frame = pattern(200, 0x31);
        QSet<QByteArray> ivs;
        for (int i = 0; i < 2000; ++i) {
            for (FrameEncryptor *enc : {&a, &b}) {
                const Bytes sealed = encrypt(*enc, FrameKind::Vp8, frame);
                // Cuts out the 12 bytes of IV in front of the two trailer bytes.
                ivs.insert(qbytes(Bytes(sealed.end() - 14, sealed.end() - 2)));
            }
        }
        // Two encryptors times 2000 frames; the set drops duplicates, so a single repeat lowers
        // the count.
        QCOMPARE(ivs.size(), 4000);
    }

    void refusesToEncryptWhatItCannot()
    {
        FrameEncryptor enc;
        Bytes out(100);
        QCOMPARE(enc.encrypt(FrameKind::Opus, pattern(20, 0x78), out), std::size_t(0)); // no key: never sends plain
        enc.setKey(meetingKey(), 0);
        // A VP8 key frame keeps 10 bytes clear, and this one has only 9.
        QCOMPARE(enc.encrypt(FrameKind::Vp8, pattern(9, 0x10), out), std::size_t(0));  // key frame below its header
        QCOMPARE(enc.encrypt(FrameKind::Opus, {}, out), std::size_t(0));
        // 71 bytes would need 101, one more than the buffer holds.
        QCOMPARE(enc.encrypt(FrameKind::Opus, pattern(71, 0x78), out), std::size_t(0)); // output too small
        // The same limit from the other side: 70 plus 30 fills the 100 bytes exactly.
        QCOMPARE(enc.encrypt(FrameKind::Opus, pattern(70, 0x78), out), std::size_t(100));
    }

    void failsCleanlyOnBadFrames_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<DecryptOutcome>("outcome");
        // Starting from a sealed VP8 delta frame of 100 bytes (3 clear, 97 encrypted).
        auto flip = [](std::ptrdiff_t at) { return Mutation([at](Bytes &b) { b[at < 0 ? b.size() + at : at] ^= 0x04; }); };
        QTest::newRow("clear header altered") << flip(1) << DecryptOutcome::AuthFailed;
        // 0x31 becomes 0x30, which reads as a key frame. The decryptor then takes 10 bytes as
        // clear header where 3 were sealed that way, and authentication fails.
        QTest::newRow("frame type bit flipped") << Mutation([](Bytes &b) { b[0] ^= 0x01; }) << DecryptOutcome::AuthFailed;
        QTest::newRow("ciphertext altered") << flip(50) << DecryptOutcome::AuthFailed;
        QTest::newRow("tag altered") << flip(-20) << DecryptOutcome::AuthFailed;
        QTest::newRow("IV altered") << flip(-5) << DecryptOutcome::AuthFailed;
        // The sealed frame itself is intact; the length byte alone must be enough to refuse it.
        QTest::newRow("IV length 11") << Mutation([](Bytes &b) { b[b.size() - 2] = 11; }) << DecryptOutcome::BadTrailer;
        QTest::newRow("IV length 255") << Mutation([](Bytes &b) { b[b.size() - 2] = 255; }) << DecryptOutcome::BadTrailer;
        QTest::newRow("key index without key") << Mutation([](Bytes &b) { b.back() = 1; }) << DecryptOutcome::UnknownKeyIndex;
        // The index byte comes from the network, so it has to be checked against the ring before
        // it is used to look up a key.
        QTest::newRow("key index past the ring") << Mutation([](Bytes &b) { b.back() = 200; }) << DecryptOutcome::UnknownKeyIndex;
        // Keeps 3 bytes of header and the last 29, so 32 where 33 is the least a delta frame can
        // have.
        QTest::newRow("one byte short of header+tag+trailer")
            << Mutation([](Bytes &b) { b.erase(b.begin() + 3, b.end() - 29); }) << DecryptOutcome::TooShort;
        // Keeps 3 and 30, which is just long enough. The tag is the original one, but the
        // ciphertext it covered is gone.
        QTest::newRow("exactly header+tag+trailer, wrong tag")
            << Mutation([](Bytes &b) { b.erase(b.begin() + 3, b.end() - 30); }) << DecryptOutcome::AuthFailed;
        QTest::newRow("empty") << Mutation([](Bytes &b) { b.clear(); }) << DecryptOutcome::TooShort;
        QTest::newRow("truncated to a byte") << Mutation([](Bytes &b) { b.resize(1); }) << DecryptOutcome::TooShort;
    }
    void failsCleanlyOnBadFrames()
    {
        QFETCH(Mutation, mutate);
        QFETCH(DecryptOutcome, outcome);
        FrameEncryptor enc;
        enc.setKey(meetingKey(), 0);
        // 100 bytes sealed to 130, as the positions in the table assume.
        Bytes sealed = encrypt(enc, FrameKind::Vp8, pattern(100, 0x31));
        mutate(sealed);
        const Opened o = decrypt(meetingDecryptor(), FrameKind::Vp8, sealed);
        QCOMPARE(o.result.outcome, outcome);
        QCOMPARE(o.result.size, std::size_t(0));
        // The buffer started as zeros and must still be zeros: plaintext that failed
        // authentication may not leak out through it.
        QVERIFY(std::all_of(o.whole.begin(), o.whole.end(), [](std::uint8_t c) { return c == 0; }));
    }

    void rejectsAnotherKeyAndAcceptsItsOwnIndex()
    {
        FrameEncryptor enc;
        // Uses index 0, where the decryptor does have a key, so the mismatch shows up as failed
        // authentication and not as an unknown index.
        enc.setKey(deriveFrameKey("another-meeting-key-text-of-43-characters__"), 0);
        const Bytes sealed = encrypt(enc, FrameKind::Opus, pattern(80, 0x78));
        QCOMPARE(decrypt(meetingDecryptor(), FrameKind::Opus, sealed).result.outcome, DecryptOutcome::AuthFailed);

        FrameEncryptor third;
        third.setKey(meetingKey(), 3);
        const Bytes atThree = encrypt(third, FrameKind::Opus, pattern(80, 0x78));
        QCOMPARE(int(atThree.back()), 3);
        FrameDecryptor dec;
        // The index in the trailer selects the key. This decryptor has nothing at 3, even though
        // the frame was sealed with a known key.
        QCOMPARE(decrypt(dec, FrameKind::Opus, atThree).result.outcome, DecryptOutcome::UnknownKeyIndex);
        dec.setKey(3, meetingKey());
        QCOMPARE(decrypt(dec, FrameKind::Opus, atThree).result.outcome, DecryptOutcome::Decrypted);
    }

    void passesServerInjectedFramesOn()
    {
        const Bytes trailer = bytes("LKROOM-SIF-0123456789abcdef");
        FrameDecryptor dec;
        dec.setKey(0, meetingKey());
        const Bytes blank = pattern(40, 0x50);
        Bytes injected = blank;
        injected.insert(injected.end(), trailer.begin(), trailer.end());

        // The last two bytes are the letters e and f, so the IV length reads as 101 and the frame
        // is refused like any broken one.
        QVERIFY(!decrypt(dec, FrameKind::Vp8, injected).result.usable()); // no trailer known yet
        QVERIFY(dec.setSifTrailer(trailer));
        const Opened o = decrypt(dec, FrameKind::Vp8, injected);
        QCOMPARE(o.result.outcome, DecryptOutcome::ServerInjected);
        QVERIFY(o.frame == blank);
        // A frame that consists of the trailer alone still counts as injected.
        QCOMPARE(decrypt(dec, FrameKind::Opus, trailer).result.outcome, DecryptOutcome::ServerInjected);

        // A trailer that is only partly there is an ordinary (broken) frame.
        Bytes partial(injected.begin(), injected.end() - 1);
        QVERIFY(!decrypt(dec, FrameKind::Vp8, partial).result.usable());
        // Encrypted frames still decrypt with a trailer set.
        FrameEncryptor enc;
        // Knowing a trailer must not change how ordinary frames are handled.
        enc.setKey(meetingKey(), 0);
        QCOMPARE(decrypt(dec, FrameKind::Vp8, encrypt(enc, FrameKind::Vp8, blank)).result.outcome, DecryptOutcome::Decrypted);
        // One byte over the limit is refused, and the result reports it.
        QVERIFY(!dec.setSifTrailer(Bytes(FrameDecryptor::kMaxSifTrailer + 1, 1)));
    }

    void roundTripsDataPackets()
    {
        KeyRing keys;
        keys[0] = meetingKey();
        // The empty payload covers the shortest message, where the packet carries hardly more than
        // its own framing and the tag.
        for (const QByteArray &payload : {QByteArray(R"({"t":"chat","text":"hoi"})"), QByteArray()}) {
            const auto packet = encryptDataPacket(payload, meetingKey(), 0);
            QVERIFY(packet);
            QCOMPARE(packet->iv().size(), std::size_t(12));
            QCOMPARE(decryptDataPacket(*packet, keys), payload);
        }
    }

    // Encrypted by WebCrypto with a protobuf encoding of its own: {"t":"hand","up":true}.
    void decryptsADataPacketOfTheWebClient()
    {
        kv::lkproto::EncryptedPacket packet;
        // A recorded packet checks parsing, layout and key together, without help from our own
        // encryptor.
        QVERIFY(packet.ParseFromString(QByteArray::fromHex(
            "0801120c22f87d1cb9058df5c49113a8222ac4bac2622b3e19764ac1a57162bf8825273f579df3b7180b0bfeb3b674ae8c6d9ad430778be9aa207a28")
                                           .toStdString()));
        KeyRing keys;
        keys[0] = meetingKey();
        QCOMPARE(decryptDataPacket(packet, keys), QByteArray(R"({"t":"hand","up":true})"));
    }

    // Each row edits a packet that was encrypted correctly, and the test then expects no payload
    // from it.
    void rejectsBadDataPackets_data()
    {
        using Edit = PacketEdit;
        QTest::addColumn<Edit>("edit");
        QTest::newRow("custom scheme") << Edit([](auto &p) { p.set_encryption_type(kv::lkproto::Encryption::CUSTOM); });
        QTest::newRow("IV of 11 bytes") << Edit([](auto &p) { p.mutable_iv()->pop_back(); });
        QTest::newRow("IV altered") << Edit([](auto &p) { (*p.mutable_iv())[0] ^= 1; });
        QTest::newRow("key index without key") << Edit([](auto &p) { p.set_key_index(2); });
        // 4000000000 is above the largest signed 32-bit value, 2147483647, so it would turn
        // negative if narrowed to int before the range check.
        QTest::newRow("key index past the ring") << Edit([](auto &p) { p.set_key_index(4000000000u); });
        // A tag takes 16 bytes, so with 15 there is no room for it, and subtracting the tag size
        // without a check would wrap around.
        QTest::newRow("shorter than a tag") << Edit([](auto &p) { p.mutable_encrypted_value()->resize(15); });
        QTest::newRow("ciphertext altered") << Edit([](auto &p) { (*p.mutable_encrypted_value())[3] ^= 1; });
        // Clearing leaves a valid protobuf message with no IV and no ciphertext.
        QTest::newRow("empty") << Edit([](auto &p) { p.Clear(); });
    }
    void rejectsBadDataPackets()
    {
        using Edit = PacketEdit;
        QFETCH(Edit, edit);
        KeyRing keys;
        keys[0] = meetingKey();
        auto packet = encryptDataPacket("payload", meetingKey(), 0);
        QVERIFY(packet);
        // Proves the starting point, so a refusal at the end can only come from the edit.
        QVERIFY(decryptDataPacket(*packet, keys)); // the unedited packet is fine
        // Works on a copy, leaving the packet itself untouched for the edit below.
        auto untyped = *packet; // as the web client sends it: AES-GCM with the type left unset
        untyped.clear_encryption_type();
        QCOMPARE(decryptDataPacket(untyped, keys), QByteArray("payload"));
        edit(*packet);
        QVERIFY(!decryptDataPacket(*packet, keys));
    }

    void rejectsDataPacketsOfAnotherKeyOrKind()
    {
        KeyRing other;
        other[0] = deriveFrameKey("another-meeting-key-text-of-43-characters__");
        const auto packet = encryptDataPacket("payload", meetingKey(), 0);
        // Same index but another key: the lookup succeeds and authentication fails. The empty ring
        // on the next line fails at the lookup already.
        QVERIFY(!decryptDataPacket(*packet, other));
        QVERIFY(!decryptDataPacket(*packet, KeyRing{}));

        // Properly sealed, but the payload holds no user packet.
        const std::string plain = kv::lkproto::EncryptedPacketPayload().SerializeAsString();
        // An empty protobuf message serializes to zero bytes, so this holds just the 16 bytes of
        // tag.
        std::string sealed(plain.size() + kTagSize, '\0');
        auto *out = reinterpret_cast<std::uint8_t *>(sealed.data());
        // The remaining bytes are zero. A fixed IV will do for a single packet that never leaves
        // the test.
        const std::uint8_t iv[kIvSize] = {1, 2, 3};
        // Sealed by hand, because encryptDataPacket would wrap a payload in a user packet. The tag
        // is written directly behind the ciphertext, the layout the decryptor expects.
        GcmContext(meetingKey(), GcmContext::Direction::Seal)
            .seal(iv, {}, {reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size()}, out, out + plain.size());
        kv::lkproto::EncryptedPacket empty;
        empty.set_encryption_type(kv::lkproto::Encryption::GCM);
        // The length is passed explicitly, since the IV contains zero bytes that would end a C
        // string.
        empty.set_iv(std::string(reinterpret_cast<const char *>(iv), kIvSize));
        empty.set_encrypted_value(sealed);
        KeyRing keys;
        keys[0] = meetingKey();
        // The key and tag are right here, so the refusal has to come from looking at the decrypted
        // content.
        QVERIFY(!decryptDataPacket(empty, keys));
    }
};

QTEST_GUILESS_MAIN(TstFrameCrypto)
#include "tst_frame_crypto.moc"
