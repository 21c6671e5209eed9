// VP8 RTP payload descriptor, packetiser and depacketiser.
#include "platform/livekit/e2ee/vp8_depacketizer.h"
#include "platform/livekit/e2ee/vp8_packetizer.h"
#include "platform/livekit/e2ee/vp8_payload_descriptor.h"

#include <QTest>
#include <functional>

using namespace kv::room::lk::e2ee;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frameOf(std::size_t size, std::uint8_t first)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + first);
    if (size > 0)
        b[0] = first;
    return b;
}

// One packet on the wire, named after its frame (A, B, C...) and position for the tables.
struct WirePacket {
    char frame;
    Vp8Depacketizer::Packet rtp;
    Bytes payload;
};
using Wire = std::vector<WirePacket>;

// Frames A (3 packets), B (3 packets), C (2 packets) from our packetiser.
Wire threeFrames(std::uint16_t firstSequence = 1000)
{
    Vp8Packetizer packetizer(42);
    Wire wire;
    std::uint16_t seq = firstSequence;
    const std::pair<char, std::size_t> frames[] = {{'A', 2500}, {'B', 2600}, {'C', 1500}};
    std::uint32_t timestamp = 90000;
    for (const auto &[name, size] : frames) {
        const auto payloads = packetizer.packetize(frameOf(size, name == 'A' ? 0x10 : 0x31), 1000);
        for (std::size_t i = 0; i < payloads.size(); ++i)
            wire.push_back({name, {seq++, timestamp, i + 1 == payloads.size(), {}}, payloads[i]});
        timestamp += 3000;
    }
    return wire;
}

// The names of the frames handed on, checking each against what was sent.
QString deliver(Wire wire, Vp8Depacketizer &depacketizer)
{
    QString out;
    for (WirePacket &p : wire) {
        p.rtp.payload = p.payload;
        if (const auto frame = depacketizer.push(p.rtp)) {
            const std::size_t size = p.frame == 'A' ? 2500 : p.frame == 'B' ? 2600 : 1500;
            if (*frame != frameOf(size, p.frame == 'A' ? 0x10 : 0x31))
                return QStringLiteral("corrupt frame %1").arg(p.frame);
            out += QLatin1Char(p.frame);
        }
    }
    return out;
}

WirePacket &find(Wire &wire, char frame, int index)
{
    int seen = 0;
    for (WirePacket &p : wire)
        if (p.frame == frame && seen++ == index)
            return p;
    qFatal("no such packet");
}

} // namespace

using Scenario = std::function<void(Wire &)>;
Q_DECLARE_METATYPE(Scenario)

class TstVp8Rtp : public QObject {
    Q_OBJECT
private slots:
    void parsesDescriptors_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("startsFrame");
        QTest::addColumn<int>("pictureId"); // -1: none
        QTest::addColumn<int>("size");
        QTest::newRow("one byte, S") << QByteArray::fromHex("10aa") << true << true << -1 << 1;
        QTest::newRow("N and partition 3") << QByteArray::fromHex("23aa") << true << false << -1 << 1;
        QTest::newRow("S on partition 1 is no frame start") << QByteArray::fromHex("11aa") << true << false << -1 << 1;
        QTest::newRow("7-bit picture id") << QByteArray::fromHex("90807faa") << true << true << 0x7f << 3;
        QTest::newRow("15-bit picture id") << QByteArray::fromHex("9080f234aa") << true << true << 0x7234 << 4;
        QTest::newRow("L and T") << QByteArray::fromHex("806011c0aa") << true << false << -1 << 4;
        QTest::newRow("K alone") << QByteArray::fromHex("801005aa") << true << false << -1 << 3;
        QTest::newRow("all fields") << QByteArray::fromHex("90f0811211e0aabb") << true << true << 0x0112 << 6;
        QTest::newRow("ours") << QByteArray::fromHex("9080800501") << true << true << 5 << 4;
        QTest::newRow("empty") << QByteArray() << false << false << -1 << 0;
        QTest::newRow("descriptor without data") << QByteArray::fromHex("10") << false << false << -1 << 0;
        QTest::newRow("X without extension byte") << QByteArray::fromHex("90") << false << false << -1 << 0;
        QTest::newRow("I without picture id") << QByteArray::fromHex("9080") << false << false << -1 << 0;
        QTest::newRow("M without second byte") << QByteArray::fromHex("908081") << false << false << -1 << 0;
        QTest::newRow("L without TL0PICIDX") << QByteArray::fromHex("9040") << false << false << -1 << 0;
        QTest::newRow("all fields, data missing") << QByteArray::fromHex("90f0811211e0") << false << false << -1 << 0;
    }
    void parsesDescriptors()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        QFETCH(bool, startsFrame);
        QFETCH(int, pictureId);
        QFETCH(int, size);
        const auto d = parseVp8PayloadDescriptor(
            {reinterpret_cast<const std::uint8_t *>(payload.constData()), std::size_t(payload.size())});
        QCOMPARE(bool(d), valid);
        if (!d)
            return;
        QCOMPARE(d->startsFrame(), startsFrame);
        QCOMPARE(d->pictureId ? int(*d->pictureId) : -1, pictureId);
        QCOMPARE(int(d->size), size);
    }

    // 1200 bytes of payload leave 1196 for frame data after our 4-byte descriptor.
    void splitsFramesAtTheMtu_data()
    {
        QTest::addColumn<int>("frameSize");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("packets");
        QTest::newRow("1 byte") << 1 << 0x31 << 1;
        QTest::newRow("delta exactly at the limit") << 1196 << 0x31 << 1;
        QTest::newRow("delta 1 byte over") << 1197 << 0x31 << 2;
        QTest::newRow("key exactly two packets") << 2392 << 0x10 << 2;
        QTest::newRow("key 1 byte over two") << 2393 << 0x10 << 3;
        QTest::newRow("720p key frame") << 60000 << 0x10 << 51;
    }
    void splitsFramesAtTheMtu()
    {
        QFETCH(int, frameSize);
        QFETCH(int, first);
        QFETCH(int, packets);
        const Bytes frame = frameOf(std::size_t(frameSize), std::uint8_t(first));
        Vp8Packetizer packetizer(0x7fff);
        const auto payloads = packetizer.packetize(frame, 1200);
        QCOMPARE(int(payloads.size()), packets);
        Bytes joined;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const Bytes &p = payloads[i];
            QVERIFY(p.size() <= 1200);
            QVERIFY(p.size() > 4);
            // X=1, S only on the first, partition 0, N=0; I=1 with M=1 and picture id 0x7fff.
            QCOMPARE(int(p[0]), i == 0 ? 0x90 : 0x80);
            QCOMPARE(int(p[1]), 0x80);
            QCOMPARE(int(p[2]), 0xff);
            QCOMPARE(int(p[3]), 0xff);
            joined.insert(joined.end(), p.begin() + 4, p.end());
        }
        QVERIFY(joined == frame);
        // Even sizes: no runt last packet.
        QVERIFY(payloads.front().size() - payloads.back().size() <= 1);
        // The picture id wraps at 15 bits.
        const auto next = packetizer.packetize(frame, 1200);
        QCOMPARE(int(next[0][2]), 0x80);
        QCOMPARE(int(next[0][3]), 0x00);
    }

    void sendsNothingWithoutRoom()
    {
        Vp8Packetizer packetizer(1);
        QVERIFY(packetizer.packetize(frameOf(100, 0x10), 4).empty());
        QVERIFY(packetizer.packetize({}, 1200).empty());
        QCOMPARE(packetizer.packetize(frameOf(3, 0x10), 5).size(), std::size_t(3));
    }

    void reassemblesOnlyWholeFrames_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("frames");
        QTest::newRow("clean") << Scenario([](Wire &) {}) << "ABC";
        QTest::newRow("sequence wraps inside B") << Scenario([](Wire &w) { w = threeFrames(65532); }) << "ABC";
        auto lose = [](char f, int i) {
            return Scenario([f, i](Wire &w) { w.erase(w.begin() + (&find(w, f, i) - w.data())); });
        };
        QTest::newRow("first of A lost") << lose('A', 0) << "BC";
        QTest::newRow("first of B lost") << lose('B', 0) << "AC";
        QTest::newRow("middle of B lost") << lose('B', 1) << "AC";
        QTest::newRow("last of B lost") << lose('B', 2) << "AC";
        QTest::newRow("last of C lost") << lose('C', 1) << "AB";
        QTest::newRow("B reordered") << Scenario([](Wire &w) { std::swap(find(w, 'B', 1), find(w, 'B', 2)); })
                                     << "AC";
        QTest::newRow("B duplicated packet") << Scenario([](Wire &w) {
            const auto at = &find(w, 'B', 1) - w.data();
            w.insert(w.begin() + at, w[at]);
        }) << "AC";
        QTest::newRow("garbage inside B") << Scenario([](Wire &w) { find(w, 'B', 1).payload = {0x90, 0x80, 0x81}; })
                                          << "AC";
        QTest::newRow("empty payload inside B") << Scenario([](Wire &w) { find(w, 'B', 1).payload.clear(); }) << "AC";
        QTest::newRow("B packet with C's timestamp") << Scenario([](Wire &w) { find(w, 'B', 2).rtp.timestamp += 3000; })
                                                     << "AC";
        QTest::newRow("stray middle packet first") << Scenario([](Wire &w) {
            WirePacket stray = find(w, 'C', 1);
            stray.rtp.marker = false;
            w.insert(w.begin(), stray);
        }) << "ABC";
        QTest::newRow("frame start arriving twice") << Scenario([](Wire &w) {
            const auto at = &find(w, 'A', 0) - w.data();
            w.insert(w.begin() + at, w[at]);
        }) << "ABC"; // the second copy starts A afresh and the rest follows it
    }
    void reassemblesOnlyWholeFrames()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, frames);
        Wire wire = threeFrames();
        scenario(wire);
        Vp8Depacketizer depacketizer;
        QCOMPARE(deliver(wire, depacketizer), frames);
    }

    void boundsTheFrameSize()
    {
        Vp8Depacketizer depacketizer(2000);
        QCOMPARE(deliver(threeFrames(), depacketizer), QString("C")); // A and B are over 2000 bytes
        QCOMPARE(depacketizer.droppedFrames(), std::uint64_t(2));
    }
};

QTEST_GUILESS_MAIN(TstVp8Rtp)
#include "tst_vp8_rtp.moc"
