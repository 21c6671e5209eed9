// What a call screen does with the packets of other participants, and what it sends itself
// from the control bar.
#include "call_fixture.h"
#include "core/data_message.h"
#include "screens/prompt.h"

#include <QJsonDocument>

using namespace kv;
using namespace kv::test;
using room::TrackSource;
using namespace std::chrono_literals;

// Feeds data packets into a connected call and presses the control bar's actions, then checks both
// sides: what the screen state shows and what the fake room was asked to do. Packets go in through
// f.room()->deliver() or directly through _onData(), and the effects are read from hands(),
// reactions(), chat(), unread() and micOn(). Outgoing traffic is read from the room's records:
// published holds each payload with its flag, micCalls and camCalls hold the requested states in
// order. Connecting already makes one microphone and one camera call, so tests skip or count that
// first entry.
class TstCallMessages : public QObject {
    Q_OBJECT
private slots:
    // Each row is one packet with the complete state expected after it, so a row also proves what
    // the packet must leave alone. The sender, if there is one, is anna-id, and the local
    // participant is me-id.
    void receivedPacketEffects_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("withSender");
        QTest::addColumn<QString>("hands");     // "identity=bool ..." after the packet
        QTest::addColumn<QString>("reaction");  // the sender's reaction, "" for none
        QTest::addColumn<QString>("chat");      // "name|kind|content" of the one entry, "" for none
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("micOn");
        QTest::addColumn<QByteArray>("sent");   // what this screen published in answer

        const QByteArray none;
        QTest::newRow("hand up") << QByteArray(R"({"t":"hand","up":true})") << true << "anna-id=true" << "" << "" << 0 << true << none;
        // Just the JSON value true raises a hand. The text "true" does not count as true, yet the
        // packet is still handled: the sender gets an entry with false instead of none.
        QTest::newRow("hand up as text: lowered") << QByteArray(R"({"t":"hand","up":"true"})") << true << "anna-id=false" << "" << "" << 0 << true << none;
        QTest::newRow("no sender: ignored") << QByteArray(R"({"t":"hand","up":true})") << false << "" << "" << "" << 0 << true << none;
        QTest::newRow("chat without sender: ignored") << QByteArray(R"({"t":"chat","n":"X","m":"hoi"})") << false << "" << "" << "" << 0 << true << none;
        QTest::newRow("react") << QByteArray(R"({"t":"react","e":"🔥"})") << true << "" << "🔥" << "" << 0 << true << none;
        QTest::newRow("react without e: thumbs up") << QByteArray(R"({"t":"react"})") << true << "" << "👍" << "" << 0 << true << none;
        QTest::newRow("react outside the picker") << QByteArray(R"({"t":"react","e":"🦄"})") << true << "" << "🦄" << "" << 0 << true << none;
        // The emoji is 4 bytes in UTF-8, so 2500 of them make 10,000 bytes. The packet is valid
        // JSON of a known kind; it is the length of the reaction that keeps it off the screen.
        QTest::newRow("react 10 KB: not shown") << "{\"t\":\"react\",\"e\":\"" + QByteArray("😂").repeated(2500) + "\"}" << true << "" << "" << "" << 0 << true << none;
        QTest::newRow("react with words: not shown") << QByteArray(R"({"t":"react","e":"kijk hier"})") << true << "" << "" << "" << 0 << true << none;
        // Being asked to lower the hand changes the local entry and also sends out a hand packet
        // of its own, so that the other participants see it go down.
        QTest::newRow("lowerhand for me") << QByteArray(R"({"t":"lowerhand","target":"me-id"})") << true << "me-id=false" << "" << "" << 0 << true << QByteArray(R"({"t":"hand","up":false})");
        QTest::newRow("lowerhand for another") << QByteArray(R"({"t":"lowerhand","target":"bo-id"})") << true << "" << "" << "" << 0 << true << none;
        // The effect is on the microphone alone: micOn() turns false and the room gets one call to
        // switch it off, but no packet is sent in answer.
        QTest::newRow("modmute for me") << QByteArray(R"({"t":"modmute","target":"me-id"})") << true << "" << "" << "" << 0 << false << none;
        QTest::newRow("modmute for another") << QByteArray(R"({"t":"modmute","target":"bo-id"})") << true << "" << "" << "" << 0 << true << none;
        QTest::newRow("chat") << QByteArray(R"({"t":"chat","n":"Anna","m":"hoi"})") << true << "" << "" << "Anna|text|hoi" << 1 << true << none;
        QTest::newRow("chat without n: sender's name") << QByteArray(R"({"t":"chat","m":"hoi"})") << true << "" << "" << "Anna de Vries|text|hoi" << 1 << true << none;
        QTest::newRow("chat with empty m") << QByteArray(R"({"t":"chat","n":"Anna","m":""})") << true << "" << "" << "" << 0 << true << none;
        QTest::newRow("chat without m") << QByteArray(R"({"t":"chat","n":"Anna"})") << true << "" << "" << "" << 0 << true << none;
        QTest::newRow("remote") << QByteArray(R"({"t":"remote","n":"Anna","m":"ID 12 code 34"})") << true << "" << "" << "Anna|remote|ID 12 code 34" << 1 << true << none;
        QTest::newRow("remote with empty m") << QByteArray(R"({"t":"remote","n":"Anna","m":""})") << true << "" << "" << "" << 0 << true << none;
        // A file packet is kept as a whole, without a check on its members, so it is compared as
        // JSON. The keys come out sorted, which puts "n" before "t" although the packet has them
        // the other way round.
        QTest::newRow("file, members untested") << QByteArray(R"({"t":"file","n":"Anna"})") << true << "" << "" << "Anna|file|{\"n\":\"Anna\",\"t\":\"file\"}" << 1 << true << none;
        QTest::newRow("unknown kind") << QByteArray(R"({"t":"poll"})") << true << "" << "" << "" << 0 << true << none;
        // The array holds a valid hand packet, but the top level has to be an object, so nothing
        // inside it is looked at.
        QTest::newRow("array") << QByteArray(R"([{"t":"hand","up":true}])") << true << "" << "" << "" << 0 << true << none;
        QTest::newRow("bare text") << QByteArray(R"("hand")") << true << "" << "" << "" << 0 << true << none;
        // An ordinary string literal, not a raw one, so that \xFF becomes the single byte 0xFF,
        // which cannot occur in UTF-8. In a raw literal it would be four plain characters.
        QTest::newRow("bad UTF-8") << QByteArray("{\"t\":\"chat\",\"m\":\"\xFF\"}") << true << "" << "" << "" << 0 << true << none;
        // A list where text belongs makes the whole packet void; it is not turned into an empty or
        // converted message.
        QTest::newRow("member of a wrong type") << QByteArray(R"({"t":"chat","m":["x"]})") << true << "" << "" << "" << 0 << true << none;
    }
    void receivedPacketEffects()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, withSender);
        QFETCH(QString, hands);
        QFETCH(QString, reaction);
        QFETCH(QString, chat);
        QFETCH(int, unread);
        QFETCH(bool, micOn);
        QFETCH(QByteArray, sent);

        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *anna = f.room()->addRemote("anna-id", "Anna de Vries");
        f.room()->addRemote("bo-id", "Bo");
        // Connecting has already switched the microphone on, so the calls are counted from here to
        // find those the packet caused.
        const int micCallsBefore = f.room()->micCalls.size();

        f.room()->deliver(payload, withSender ? anna : nullptr);

        QStringList handList;
        for (auto it = s.hands().cbegin(); it != s.hands().cend(); ++it)
            handList.append(it.key() + "=" + (it.value().toBool() ? "true" : "false"));
        QCOMPARE(handList.join(' '), hands);
        QCOMPARE(s.reactions().value("anna-id").toString(), reaction);
        if (chat.isEmpty()) {
            QVERIFY(s.chat().isEmpty());
        } else {
            QCOMPARE(s.chat().size(), 1);
            const QVariantMap e = s.chat().first().toMap();
            QCOMPARE(e.value("me").toBool(), false);
            QString kind, content;
            // An entry names its kind by the key that holds the content. A file's content is a map
            // and is written as compact JSON; the other kinds are plain text.
            for (const char *k : {"text", "remote", "file"}) {
                if (e.contains(k)) {
                    kind = k;
                    content = e.value(k).typeId() == QMetaType::QVariantMap
                                  ? QString::fromUtf8(QJsonDocument::fromVariant(e.value(k)).toJson(QJsonDocument::Compact))
                                  : e.value(k).toString();
                }
            }
            // Without this check an entry with two content keys would pass unseen, as the loop
            // keeps the last one it finds.
            QCOMPARE(e.size(), 3); // name, me and exactly one content key
            QCOMPARE(e.value("name").toString() + "|" + kind + "|" + content, chat);
        }
        QCOMPARE(s.unread(), unread);
        QCOMPARE(s.micOn(), micOn);
        // Lets pending events run first, so that an answer sent from the event loop is in the
        // room's record before it is compared, and an unwanted one is caught too.
        QTest::qWait(0);
        if (sent.isEmpty()) {
            QVERIFY(f.room()->published.isEmpty());
        } else {
            QCOMPARE(f.room()->published.size(), 1);
            QCOMPARE(f.room()->published.first(), qMakePair(sent, true));
        }
        // If the microphone went off, exactly one call, false, must have been added; in all other
        // rows there must be no new call.
        if (!micOn)
            QCOMPARE(f.room()->micCalls.mid(micCallsBefore), QList<bool>{false});
        else
            QCOMPARE(f.room()->micCalls.size(), micCallsBefore);
    }

    void moderatedMicrophoneCanBeSwitchedOnAgain()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *host = f.room()->addRemote("host-id", "Host");
        f.room()->deliver(R"({"t":"modmute","target":"me-id"})", host);
        // micOn() changes at once, but the publication is muted by the room's own call, which may
        // finish later, hence the wait. toggleMic() is tried after that, so it starts from a
        // microphone that is really muted.
        QTRY_VERIFY(f.local()->publicationFor(TrackSource::Microphone)->muted());
        QVERIFY(!s.micOn());
        s.toggleMic();
        QVERIFY(s.micOn());
        QTRY_VERIFY(!f.local()->publicationFor(TrackSource::Microphone)->muted());
    }

    void chatWhileThePanelIsOpenIsNotUnread()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *anna = f.room()->addRemote("anna-id", "Anna");
        // Scrolling is asked for with each message, also while the panel is closed, so these three
        // count both as unread and as scroll requests.
        QSignalSpy scrolls(&s, &LivekitCallState::chatScrollRequested);
        for (int i = 0; i < 3; ++i)
            f.room()->deliver(R"({"t":"chat","m":"hoi"})", anna);
        QCOMPARE(s.unread(), 3);
        QCOMPARE(scrolls.count(), 3);
        s.openChat();
        QVERIFY(s.chatOpen());
        QCOMPARE(s.unread(), 0);
        f.room()->deliver(R"({"t":"remote","m":"ID 1"})", anna);
        QCOMPARE(s.unread(), 0);
        QCOMPARE(s.chat().size(), 4);
        // Closing the panel must not bring back the messages read or received while it was open.
        // The next message therefore starts again at 1, not at 4 or 5.
        s.setChatOpen(false);
        QCOMPARE(s.unread(), 0);
        f.room()->deliver(R"({"t":"chat","m":"weer"})", anna);
        QCOMPARE(s.unread(), 1);
    }

    void packetsAfterTheScreenWentAreIgnored()
    {
        CallFixture f;
        auto &s = f.connected();
        // The sender stands on its own and _onData() is called directly, so the packets reach the
        // state even after it is hidden, whatever the room would still pass on.
        FakeParticipant sender(QStringLiteral("PA_x"), QStringLiteral("x-id"), QStringLiteral("X"), false);
        s._onData(R"({"t":"chat","m":"eerst"})", &sender);
        QCOMPARE(s.chat().size(), 1);
        s.setShown(false);
        s._onData(R"({"t":"chat","m":"later"})", &sender);
        s._onData(R"({"t":"hand","up":true})", &sender);
        // Still 1: hiding the screen stops new entries but does not clear the chat that was there.
        QCOMPARE(s.chat().size(), 1);
        QVERIFY(s.hands().isEmpty());
    }

    // --- control bar

    void nothingBeforeTheConnection()
    {
        CallFixture f;
        // prepare sets up the fake client before it is used, so the connection stays pending and
        // the state can be tested while it is still connecting.
        f.rooms.prepare = [](FakeRoomClient &r) { r.holdConnect = true; };
        auto &s = f.make();
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbinden met server…"));
        s.toggleMic();
        s.toggleCam();
        s.toggleHand();
        s.sendReaction(QStringLiteral("👍"));
        // Both flags start as on. An action that is ignored must leave them that way, or the
        // buttons would show a state that the room was never asked for.
        QVERIFY(s.micOn());
        QVERIFY(s.camOn());
        QVERIFY(s.hands().isEmpty());
        QVERIFY(s.reactions().isEmpty());
        QVERIFY(f.room()->micCalls.isEmpty());
        QVERIFY(f.room()->published.isEmpty());
    }

    void togglesFlipBeforeTheWait()
    {
        CallFixture f;
        auto &s = f.connected();
        // Keeps media calls unfinished until releaseMedia(), so the checks in between see flags
        // that cannot have waited for the room.
        f.room()->holdMedia = true;
        s.toggleMic();
        QVERIFY(!s.micOn()); // at once, while the room is still busy
        s.toggleMic();
        QVERIFY(s.micOn());
        // mid(1) skips the call made while connecting. The second toggle is passed on although the
        // first has not finished, so the room ends with the state last chosen.
        QCOMPARE(f.room()->micCalls.mid(1), (QList<bool>{false, true}));
        s.toggleCam();
        QVERIFY(!s.camOn());
        QCOMPARE(f.room()->camCalls.last(), false);
        // Lets the held calls finish before the fixture is destroyed.
        f.room()->releaseMedia();
    }

    void mediaFailureKeepsTheNewFlagSilently()
    {
        CallFixture f;
        auto &s = f.connected();
        QSignalSpy snacks(&s, &ScreenState::snackRequested);
        f.room()->camError = QStringLiteral("camera weg");
        s.toggleCam();
        // The first call came from connecting, the second is the one that fails. Waiting for it
        // makes sure the failure had its chance to change the flag, the status or show a message.
        QTRY_COMPARE(f.room()->camCalls.size(), 2);
        QVERIFY(!s.camOn());
        QCOMPARE(snacks.count(), 0);
        QCOMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
    }

    void handUpAndDown()
    {
        CallFixture f;
        auto &s = f.connected();
        QVERIFY(!s._myHandUp());
        s.toggleHand();
        QVERIFY(s._myHandUp());
        // The own hand is entered under the local identity as soon as it is toggled, without the
        // packet having to come back from the room.
        QCOMPARE(s.hands().value("me-id"), QVariant(true));
        s.toggleHand();
        QVERIFY(!s._myHandUp());
        QCOMPARE(f.room()->published,
                 (QList<QPair<QByteArray, bool>>{{R"({"t":"hand","up":true})", true}, {R"({"t":"hand","up":false})", true}}));
    }

    // A guest may call itself anything in "n"; the entry also notes who it is in the room,
    // and never shows a peer under the local user's own name alone.
    void chatNotesWhoTheSenderIsInTheRoom_data()
    {
        // The note is empty when the shown name is the sender's room name and not the local
        // user's. Otherwise it gives the room name, or the identity if the room name is empty or
        // the same as the local user's.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("roomName"); // the sender's name in the room
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        QTest::newRow("own name") << QByteArray(R"({"t":"chat","n":"Anna","m":"hoi"})") << "Anna" << "Anna" << "";
        QTest::newRow("someone else's") << QByteArray(R"({"t":"chat","n":"Directeur","m":"hoi"})") << "Anna" << "Directeur" << "Anna";
        QTest::newRow("the local user's") << QByteArray(R"({"t":"chat","n":"Ik Zelf","m":"hoi"})") << "Anna" << "Ik Zelf" << "Anna";
        // The packet has no "n", so the room name "Ik Zelf" is shown. That is the local user's
        // name as well, so repeating it would tell nothing, and the identity is noted instead.
        QTest::newRow("same room name as me") << QByteArray(R"({"t":"chat","m":"hoi"})") << "Ik Zelf" << "Ik Zelf" << "anna-id";
        QTest::newRow("file") << QByteArray(R"({"t":"file","n":"Bo","fn":"x"})") << "Anna" << "Bo" << "Anna";
        QTest::newRow("remote help") << QByteArray(R"({"t":"remote","n":"Helpdesk","m":"1 2"})") << "" << "Helpdesk" << "anna-id";
    }
    void chatNotesWhoTheSenderIsInTheRoom()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, roomName);
        QFETCH(QString, name);
        QFETCH(QString, note);
        CallFixture f;
        auto &s = f.connected();
        f.room()->deliver(payload, f.room()->addRemote("anna-id", roomName));
        QCOMPARE(s.chatModel()->count(), 1);
        QCOMPARE(s.chat().first().toMap().value("name").toString(), name);
        QCOMPARE(s.chatModel()->noteAt(0), note);
    }

    void reactionsExpireAndANewerOneIsKept()
    {
        CallFixture f;
        auto &s = f.connected();
        // Waits leave 500 ms for a slow machine on either side.
        s.setReactionDuration(2000ms);
        // The first reaction starts at 0 ms and would end at 2000; the second starts at 1000 and
        // ends at 3000. The check at about 2500 ms lies between the two ends.
        s.sendReaction(QStringLiteral("👍"));
        QCOMPARE(f.room()->published.last(), qMakePair(QByteArray(R"({"t":"react","e":"👍"})"), false));
        QCOMPARE(s.reactions().value("me-id").toString(), QStringLiteral("👍"));
        QTest::qWait(1000);
        s.sendReaction(QStringLiteral("🎉"));
        QTest::qWait(1500); // the first one's time is up, the second one's not
        QCOMPARE(s.reactions().value("me-id").toString(), QStringLiteral("🎉"));
        QTRY_VERIFY(!s.reactions().contains("me-id")); // and then its own
    }

    void sameReactionAgainGetsItsFullTime()
    {
        CallFixture f;
        auto &s = f.connected();
        s.setReactionDuration(2000ms);
        FakeParticipant *anna = f.room()->addRemote("anna-id", "Anna");
        f.room()->deliver(R"({"t":"react","e":"👏"})", anna);
        QTest::qWait(1000);
        f.room()->deliver(R"({"t":"react","e":"👏"})", anna);
        QTest::qWait(1500);
        // The two reactions are the same text, so comparing the emoji cannot tell which one has
        // run out. The first one's expiry at 2000 ms must still leave the second standing until
        // 3000.
        QCOMPARE(s.reactions().value("anna-id").toString(), QStringLiteral("👏"));
        QTRY_VERIFY(!s.reactions().contains("anna-id"));
    }

    void emojiBarSendsThePickedEmojiOnly()
    {
        CallFixture f;
        auto &s = f.connected();
        QStringList offered;
        // The handler answers the first prompt by cancelling and the second by choosing, so one
        // connection covers both outcomes.
        bool cancelNext = true;
        QObject::connect(&s, &ScreenState::promptRequested, [&](Prompt *p) {
            offered = p->args().value("emoji").toStringList();
            if (cancelNext)
                p->cancel();
            else
                p->accept(offered.at(7));
        });
        s.showEmojiBar();
        QTest::qWait(0);
        // The picker offers the shared list in its own order. Index 7, counted from 0, is the 🔥
        // expected in the packet below.
        QCOMPARE(offered, datamsg::reactionEmoji());
        QVERIFY(f.room()->published.isEmpty()); // closed without a choice
        cancelNext = false;
        s.showEmojiBar();
        QTRY_COMPARE(f.room()->published.size(), 1);
        QCOMPARE(f.room()->published.first(), qMakePair(QByteArray(R"({"t":"react","e":"🔥"})"), false));
        QCOMPARE(s.reactions().value("me-id").toString(), QStringLiteral("🔥"));
    }

    void ownNameFallsBackToIk()
    {
        CallFixture f;
        // Has to be set before the call connects, so that the local participant has no name from
        // the start.
        f.rooms.prepare = [](FakeRoomClient &r) { r.localName = QString(); };
        auto &s = f.connected();
        QCOMPARE(s._ownName(), QStringLiteral("ik"));
        // A name that arrives during the call replaces the fallback, so _ownName() must look at
        // the participant's present name and not keep the one from connecting.
        f.local()->setName("Karin");
        QCOMPARE(s._ownName(), QStringLiteral("Karin"));
    }
};

QTEST_MAIN(TstCallMessages)
#include "tst_call_messages.moc"
