// Our frame and data-packet encryption against an independent WebCrypto implementation of
// LiveKit's format (tools/e2ee/lk_e2ee_vectors.mjs), both ways.
#include "platform/livekit/e2ee/data_packet_crypto.h"
#include "platform/livekit/e2ee/frame_decryptor.h"
#include "platform/livekit/e2ee/frame_encryptor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kv::room::lk::e2ee;

namespace {

using Bytes = std::vector<std::uint8_t>;

QByteArray hexOf(const Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(); }
// QByteArray::fromHex skips characters that are not hex digits, so an "error" answer would turn
// into a few odd bytes. Callers check for that prefix separately.
Bytes fromHex(const QByteArray &h)
{
    const QByteArray raw = QByteArray::fromHex(h);
    return Bytes(raw.begin(), raw.end());
}

// Answers one line per command, in order.
QList<QByteArray> askNode(const QList<QByteArray> &commands)
{
    // One process serves a whole batch. If it cannot start or finish, the result is an empty list,
    // which the callers catch by comparing the number of answers.
    QProcess node;
    node.start(QStandardPaths::findExecutable("node"),
               {qEnvironmentVariable("KV_SOURCE_DIR") + "/tools/e2ee/lk_e2ee_vectors.mjs"});
    if (!node.waitForStarted(10'000))
        return {};
    node.write(commands.join('\n') + '\n');
    // Closing standard input tells the script that no more commands follow; otherwise both sides
    // could wait for each other until the timeout.
    node.closeWriteChannel();
    if (!node.waitForFinished(60'000))
        return {};
    // Trimming removes the final newline, which would otherwise add an empty answer at the end.
    return node.readAllStandardOutput().trimmed().split('\n');
}

// One frame for both directions; the name serves as the failure message.
struct Sample {
    const char *name;
    FrameKind kind;
    Bytes frame;
};

// Builds the same bytes on each call. framesCrossBothWays relies on that: it walks the samples
// once to write commands and again to match the answers.
std::vector<Sample> samples()
{
    auto frame = [](std::size_t size, std::uint8_t first) {
        Bytes b(size);
        // Wraps at 256: index 9 gives 286, stored as 30. The varied bytes make shifted or swapped
        // data visible.
        for (std::size_t i = 0; i < size; ++i)
            b[i] = static_cast<std::uint8_t>(i * 31 + 7);
        // For VP8 the low bit of this byte selects key frame (0x50, 0x10) or delta frame (0x31,
        // 0x01), and so how many bytes stay clear. The size must be at least 1.
        b[0] = first;
        return b;
    };
    // The sizes 10, 3 and 1 equal the clear header of their kind, so nothing is left to encrypt
    // and only the tag protects the frame.
    return {{"vp8 key", FrameKind::Vp8, frame(6000, 0x50)},
            {"vp8 key, header only", FrameKind::Vp8, frame(10, 0x10)},
            {"vp8 delta", FrameKind::Vp8, frame(1300, 0x31)},
            {"vp8 delta, header only", FrameKind::Vp8, frame(3, 0x01)},
            {"opus", FrameKind::Opus, frame(160, 0x78)},
            {"opus, TOC only", FrameKind::Opus, frame(1, 0xfc)}};
}

const char *kindName(FrameKind kind) { return kind == FrameKind::Vp8 ? "vp8" : "opus"; }

} // namespace

// Each test first collects all its commands, asks node once, and then matches the answers by
// position. Commands and checks therefore have to stay in the same order.
class TstE2eeNodeInterop : public QObject {
    Q_OBJECT

    const QByteArray m_keyText = "Kessmar_Vergaderen-testsleutel_0123456789ab";

private slots:
    // Runs before each test function, so without node each one is reported as skipped and not as
    // failed.
    void init()
    {
        if (QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("node is not installed");
    }

    void derivesTheSameKeys()
    {
        const QList<QByteArray> texts = {m_keyText, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                         "_-_-_-_-zZ09aQ_-_-_-_-zZ09aQ_-_-_-_-zZ09aQ_"};
        QList<QByteArray> commands;
        for (const QByteArray &t : texts)
            commands << "derive " + t;
        const QList<QByteArray> answers = askNode(commands);
        // Must come before the loop: it stops the test when node gave no answers, and the indexing
        // below depends on it.
        QCOMPARE(answers.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const FrameKey key = deriveFrameKey(texts[i]);
            QCOMPARE(hexOf(Bytes(key.bytes.begin(), key.bytes.end())), answers[i]);
        }
    }

    void framesCrossBothWays()
    {
        const FrameKey key = deriveFrameKey(m_keyText);
        FrameEncryptor enc;
        enc.setKey(key, kSharedKeyIndex);
        FrameDecryptor dec;
        // Mind the order of arguments: the decryptor takes the index first, the encryptor takes
        // the key first.
        dec.setKey(kSharedKeyIndex, key);

        QList<QByteArray> commands;
        // Adds three commands per sample: node encrypts, node opens ours, node refuses ours
        // altered.
        for (const Sample &s : samples()) {
            commands << QByteArray("encrypt-frame ") + m_keyText + ' ' + kindName(s.kind) + ' ' + hexOf(s.frame);
            Bytes sealed(FrameEncryptor::encryptedSize(s.frame.size()));
            QCOMPARE(enc.encrypt(s.kind, s.frame, sealed), sealed.size());
            commands << QByteArray("decrypt-frame ") + m_keyText + ' ' + kindName(s.kind) + ' ' + hexOf(sealed);
            // The middle byte falls in the ciphertext or the tag for all samples. A delta frame of
            // 3 bytes seals to 33, so byte 16 changes, inside the tag at bytes 3 to 18.
            sealed[sealed.size() / 2] ^= 0x20; // and node must refuse it altered
            commands << QByteArray("decrypt-frame ") + m_keyText + ' ' + kindName(s.kind) + ' ' + hexOf(sealed);
        }
        const QList<QByteArray> answers = askNode(commands);
        QCOMPARE(answers.size(), commands.size());

        // Moves on by three per sample, in step with the commands above.
        int at = 0;
        for (const Sample &s : samples()) {
            const QByteArray fromNode = answers[at++];
            const Bytes sealed = fromHex(fromNode);
            // The prefix test catches an error text; the size test checks the fixed 30 bytes of
            // tag, IV and trailer.
            QVERIFY2(!fromNode.startsWith("error") && sealed.size() == s.frame.size() + 30, s.name);
            // As large as the sealed frame, then cut to the size the decryptor reports.
            Bytes plain(sealed.size());
            const DecryptResult r = dec.decrypt(s.kind, sealed, plain);
            QVERIFY2(r.outcome == DecryptOutcome::Decrypted, s.name);
            plain.resize(r.size);
            QVERIFY2(plain == s.frame, s.name);

            QVERIFY2(answers[at++] == hexOf(s.frame), s.name);          // ours, opened by node
            QVERIFY2(answers[at++].startsWith("error"), s.name);       // altered, refused by node
        }
    }

    void dataPacketsCrossBothWays()
    {
        const FrameKey key = deriveFrameKey(m_keyText);
        KeyRing keys;
        keys[0] = key;
        // Text, a payload of 3000 bytes, and one with zero bytes, which would be cut short if it
        // were handled as a C string.
        const QList<QByteArray> payloads = {R"({"t":"chat","text":"Goedemorgen"})", QByteArray(3000, 'x'),
                                            QByteArray::fromHex("00ff00")};
        QList<QByteArray> commands;
        for (const QByteArray &p : payloads) {
            commands << "encrypt-data " + m_keyText + ' ' + p.toHex();
            const auto ours = encryptDataPacket(p, key, 0);
            QVERIFY(ours);
            // The packet goes over as the hex of its serialized protobuf, so node has to parse our
            // wire format as well as decrypt it.
            commands << "decrypt-data " + m_keyText + ' ' + QByteArray::fromStdString(ours->SerializeAsString()).toHex();
        }
        const QList<QByteArray> answers = askNode(commands);
        QCOMPARE(answers.size(), commands.size());
        // Two answers per payload: for payload 1, answer 2 is node's packet and answer 3 is our
        // packet opened by node.
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            kv::lkproto::EncryptedPacket packet;
            QVERIFY(packet.ParseFromString(QByteArray::fromHex(answers[2 * i]).toStdString()));
            QCOMPARE(decryptDataPacket(packet, keys), payloads[i]);
            QCOMPARE(answers[2 * i + 1], payloads[i].toHex());
        }
    }
};

QTEST_GUILESS_MAIN(TstE2eeNodeInterop)
#include "tst_e2ee_node_interop.moc"
