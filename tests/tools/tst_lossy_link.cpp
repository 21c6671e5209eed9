// The relay's impaired link: which packets are lost, how long the rest are held, and that
// nothing is reordered or grows without bound.
#include "lossy_link.h"

#include <QTest>

using kv::tools::LossyLink;
using Clock = LossyLink::Clock;
using namespace std::chrono_literals;

namespace {

// Hands out the given draws in turn, and counts how many were asked for.
struct ScriptedRandom {
    QList<double> draws;
    int taken = 0;
    // The returned function points at this object, which must therefore outlive the link and stay
    // where it is. Past the end of the list it gives 0.0, the draw that is lost at any loss above
    // zero; taken still counts it.
    LossyLink::Random source()
    {
        return [this] { return draws.value(taken++, 0.0); };
    }
};

// The packets' bytes as strings, in the order they were handed out.
QStringList flows(const std::vector<LossyLink::Packet> &packets)
{
    QStringList out;
    for (const auto &p : packets)
        out.append(QString::fromStdString(p.bytes));
    return out;
}

} // namespace

class TestLossyLink : public QObject {
    Q_OBJECT

private slots:
    void lossFollowsTheRandomSource_data()
    {
        QTest::addColumn<double>("loss");
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<QList<double>>("draws");
        QTest::addColumn<QList<bool>>("kept");
        QTest::addColumn<int>("drawsTaken");
        // A packet is lost when its draw is below the loss: at 0.1 a draw of 0.0999 loses it and
        // 0.1 itself keeps it. Each packet takes one draw.
        QTest::newRow("10 %") << 0.1 << false << QList<double>{0.05, 0.1, 0.5, 0.0999, 0.99}
                              << QList<bool>{false, true, true, false, true} << 5;
        QTest::newRow("no loss draws nothing") << 0.0 << false << QList<double>{0.0, 0.0}
                                               << QList<bool>{true, true} << 0;
        QTest::newRow("all lost") << 1.0 << false << QList<double>{0.0, 0.999} << QList<bool>{false, false} << 2;
        // Reliable traffic survives even a loss of 1.0 and uses no draws, so it doesn't shift the
        // outcomes of other packets.
        QTest::newRow("stream bytes are only held") << 1.0 << true << QList<double>{0.0, 0.0}
                                                    << QList<bool>{true, true} << 0;
    }

    void lossFollowsTheRandomSource()
    {
        QFETCH(double, loss);
        QFETCH(bool, reliable);
        QFETCH(QList<double>, draws);
        QFETCH(QList<bool>, kept);
        QFETCH(int, drawsTaken);
        ScriptedRandom random{draws};
        LossyLink link(random.source());
        link.setImpairment(loss, 0ms);
        const Clock::time_point t0{};
        QList<bool> got;
        QStringList sent;
        for (int i = 0; i < kept.size(); ++i) {
            // The payload is the packet's index, which lets the delivered list show both what
            // survived and in which order.
            got.append(link.offer(1, std::to_string(i), t0, reliable));
            if (got.last())
                sent.append(QString::number(i));
        }
        QCOMPARE(got, kept);
        QCOMPARE(random.taken, drawsTaken);
        // With no delay a packet is due at the very moment it was offered.
        QCOMPARE(flows(link.takeDue(t0)), sent);
        QCOMPARE(link.counts().offered, quint64(kept.size()));
        QCOMPARE(link.counts().lost, quint64(kept.size() - sent.size()));
        QCOMPARE(link.counts().delivered, quint64(sent.size()));
    }

    void eachPacketIsHeldForTheDelayInOrder()
    {
        ScriptedRandom random;
        LossyLink link(random.source());
        link.setImpairment(0, 100ms);
        const Clock::time_point t0{};
        link.offer(1, "a", t0);
        link.offer(2, "b", t0 + 10ms);
        link.offer(1, "c", t0 + 30ms);
        // The three packets are due at 100, 110 and 130 ms. nextDue() names the earliest of them,
        // and a packet goes out at that exact time but not 1 ms before.
        QCOMPARE(link.nextDue(), t0 + 100ms);
        QVERIFY(link.takeDue(t0 + 99ms).empty());
        QCOMPARE(flows(link.takeDue(t0 + 100ms)), QStringList{"a"});
        QCOMPARE(link.nextDue(), t0 + 110ms);
        QCOMPARE(flows(link.takeDue(t0 + 140ms)), (QStringList{"b", "c"}));
        QCOMPARE(link.nextDue(), Clock::time_point::max());
        // Holding is measured up to the moment of taking, not the due time: "a" waited 100 ms, "b"
        // from 10 to 140, so 130, and "c" from 30 to 140, so 110.
        QVERIFY(link.counts().minHeld == 100ms);
        QVERIFY(link.counts().maxHeld == 130ms);

        // A shorter delay set meanwhile lets nothing overtake what is already held.
        link.offer(1, "d", t0 + 200ms);
        link.setImpairment(0, 0ms);
        // On its own delay "e" would be due at 201 ms, but "d" is held until 300, so "e" has to
        // wait behind it.
        link.offer(1, "e", t0 + 201ms);
        QVERIFY(link.takeDue(t0 + 201ms).empty());
        QCOMPARE(flows(link.takeDue(t0 + 300ms)), (QStringList{"d", "e"}));
    }

    void aFullQueueDropsUntilAFlowIsForgotten()
    {
        ScriptedRandom random;
        // The limit of 10 counts bytes over all flows together. With 6 held, another 6 would make
        // 12 and are dropped; 4 make exactly 10 and fit.
        LossyLink link(random.source(), 10);
        link.setImpairment(0, 50ms);
        const Clock::time_point t0{};
        QVERIFY(link.offer(1, "123456", t0));
        QVERIFY(!link.offer(2, "abcdef", t0));
        QVERIFY(link.offer(2, "abcd", t0));
        QCOMPARE(link.counts().overflow, quint64(1));
        // Forgetting flow 1 discards its held packet and frees those 6 bytes, so 4 + 3 = 7 fit
        // again. "123456" is therefore missing from the packets taken below and from the delivered
        // count.
        link.forget(1);
        QVERIFY(link.offer(3, "xyz", t0 + 1ms));
        QCOMPARE(flows(link.takeDue(t0 + 1s)), (QStringList{"abcd", "xyz"}));
        QCOMPARE(link.counts().delivered, quint64(2));
    }
};

QTEST_GUILESS_MAIN(TestLossyLink)
#include "tst_lossy_link.moc"
