// Who gets the large tile: screen share first, then the speaker with a 3-second hold.
#include "core/featured_speaker.h"

#include <QTest>

using namespace kv;

namespace {
// A fixed moment that is passed in as "now", so the 3-second rule is tested without waiting and
// without the real clock.
const QDateTime kNow = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// "L:me R:a R:b* " — L local, R remote, * shares its screen (unmuted)
QList<FeaturedCandidate> people(const QString &text)
{
    // "R:b*" is read as remote, sid "b*", then the star is cut off and the sharing flag set. The
    // speaking flag isn't filled in here; who speaks comes from the separate speakers list.
    QList<FeaturedCandidate> list;
    for (const QString &part : text.split(' ', Qt::SkipEmptyParts)) {
        FeaturedCandidate c;
        c.local = part.startsWith("L:");
        c.sid = part.mid(2);
        if (c.sid.endsWith('*')) {
            c.sid.chop(1);
            c.sharingScreen = true;
        }
        list.append(c);
    }
    return list;
}

// "a+ b-": the active-speaker list, loudest first; + speaking flag set, - not set
QList<FeaturedCandidate> speakers(const QString &text)
{
    QList<FeaturedCandidate> list;
    // Filled by position: "b+" gives sid "b" and a set speaking flag as the last field, with the
    // two flags between left false.
    for (const QString &part : text.split(' ', Qt::SkipEmptyParts))
        list.append(FeaturedCandidate{part.chopped(1), false, false, part.endsWith('+')});
    return list;
}
} // namespace

// chooseFeatured() gets the time and its memory from the caller and updates that memory: lastSid
// is who is featured, since is when that began. The table checks single evaluations from a
// prepared memory; the last test carries one memory through several calls.
class TstFeaturedSpeaker : public QObject {
    Q_OBJECT
private slots:
    void choose_data()
    {
        QTest::addColumn<bool>("haveRoom");
        QTest::addColumn<QString>("participants");
        QTest::addColumn<QString>("speakers");
        QTest::addColumn<QString>("lastSid");
        // The age of the current choice in milliseconds. With -1 memory.since keeps its default,
        // so far back that no hold applies.
        QTest::addColumn<qint64>("sinceAgoMs"); // -1: the epoch
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedLast");
        QTest::addColumn<bool>("sinceMoved"); // _featuredSince became now

        // Without a room the memory is left alone. With a room but nobody in it, as in the next
        // row, the result is empty too, yet the time does move.
        QTest::newRow("no room") << false << "L:me R:a" << "a+" << "" << -1LL << "" << "" << false;
        QTest::newRow("connecting, nobody yet") << true << "" << "" << "" << -1LL << "" << "" << true;
        QTest::newRow("alone: the local participant") << true << "L:me" << "" << "" << -1LL << "me" << "me" << true;
        QTest::newRow("nobody speaks: first remote") << true << "L:me R:a R:b" << "" << "" << -1LL << "a" << "a" << true;
        // Silence doesn't send the tile back to the first remote: whoever has it keeps it while
        // still in the room.
        QTest::newRow("nobody speaks: current kept") << true << "L:me R:a R:b" << "" << "b" << 100LL << "b" << "b" << false;
        QTest::newRow("first speaker is never held (epoch)") << true << "L:me R:a R:b" << "b+" << "" << -1LL << "b" << "b" << true;
        // The edge of the hold: at 2999 ms a keeps the tile, and at exactly 3000 ms b gets it.
        QTest::newRow("speaker change within 3 s is held") << true << "L:me R:a R:b" << "b+" << "a" << 2999LL << "a" << "a" << false;
        QTest::newRow("speaker change after 3 s") << true << "L:me R:a R:b" << "b+" << "a" << 3000LL << "b" << "b" << true;
        QTest::newRow("current speaker keeps its time") << true << "L:me R:a R:b" << "a+" << "a" << 100LL << "a" << "a" << false;
        // The order of the speaker list isn't enough; a stands first but has no speaking flag, so
        // b is taken.
        QTest::newRow("loudest without flag is skipped") << true << "L:me R:a R:b" << "a- b+" << "" << -1LL << "b" << "b" << true;
        QTest::newRow("local speaker") << true << "L:me R:a" << "me+" << "a" << 5000LL << "me" << "me" << true;
        // The hold only protects someone who is still present. b left after 10 ms, so the choice
        // is made anew at once.
        QTest::newRow("featured left, nobody speaks: first remote at once") << true << "L:me R:a R:c" << "" << "b" << 10LL << "a" << "a" << true;
        QTest::newRow("featured left, alone: local at once") << true << "L:me" << "" << "b" << 10LL << "me" << "me" << true;
        QTest::newRow("featured left, speaker not held") << true << "L:me R:a R:c" << "c+" << "b" << 10LL << "c" << "c" << true;
        QTest::newRow("screen share beats the hold") << true << "L:me R:a R:b*" << "a+" << "a" << 10LL << "b" << "b" << true;
        QTest::newRow("two shares: local first") << true << "L:me* R:a*" << "a+" << "" << -1LL << "me" << "me" << true;
        // The featured c is sharing as well, but b comes first in room order and takes over at
        // once. Neither the hold nor the current choice counts between shares.
        QTest::newRow("two remote shares: room order") << true << "L:me R:a R:b* R:c*" << "" << "c" << 10LL << "b" << "b" << true;
        QTest::newRow("share already featured keeps its time") << true << "L:me R:a*" << "" << "a" << 10LL << "a" << "a" << false;
    }
    void choose()
    {
        QFETCH(bool, haveRoom);
        QFETCH(QString, participants);
        QFETCH(QString, speakers);
        QFETCH(QString, lastSid);
        QFETCH(qint64, sinceAgoMs);
        QFETCH(QString, expected);
        QFETCH(QString, expectedLast);
        QFETCH(bool, sinceMoved);

        FeaturedMemory memory;
        memory.lastSid = lastSid;
        if (sinceAgoMs >= 0)
            memory.since = kNow.addMSecs(-sinceAgoMs);
        // Copied before the call, because chooseFeatured() changes the memory it is given.
        const QDateTime before = memory.since;

        // The :: is needed: the local variable speakers, fetched from the table, hides the
        // function of that name.
        QCOMPARE(chooseFeatured(haveRoom, people(participants), ::speakers(speakers), memory, kNow), expected);
        QCOMPARE(memory.lastSid, expectedLast);
        QCOMPARE(memory.since, sinceMoved ? kNow : before);
    }

    // No timer: a held-back switch happens at the first evaluation after the 3 s.
    void heldSwitchHappensAtNextRedrawAfterHold()
    {
        // Shared by all calls below. The first one features a and sets since to kNow, which makes
        // 3000 the first moment at which b can take over.
        FeaturedMemory memory;
        const auto all = people("L:me R:a R:b");
        QCOMPARE(chooseFeatured(true, all, ::speakers("a+"), memory, kNow), QStringLiteral("a"));
        QCOMPARE(chooseFeatured(true, all, ::speakers("b+"), memory, kNow.addMSecs(1000)), QStringLiteral("a"));
        QCOMPARE(chooseFeatured(true, all, ::speakers("b+"), memory, kNow.addMSecs(2999)), QStringLiteral("a"));
        QCOMPARE(chooseFeatured(true, all, ::speakers("b+"), memory, kNow.addMSecs(3000)), QStringLiteral("b"));
        // The time of the switch itself counts, not the moment b began to speak. At 5000 the new
        // choice is 2000 ms old and held; at 6000 it is 3000 ms old and a returns.
        QCOMPARE(memory.since, kNow.addMSecs(3000));
        // And back to a only 3 s after that.
        QCOMPARE(chooseFeatured(true, all, ::speakers("a+"), memory, kNow.addMSecs(5000)), QStringLiteral("b"));
        QCOMPARE(chooseFeatured(true, all, ::speakers("a+"), memory, kNow.addMSecs(6000)), QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TstFeaturedSpeaker)
#include "tst_featured_speaker.moc"
