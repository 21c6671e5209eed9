// Chat, remote help, the invite sheet's actions and screen sharing on the call state, against
// the scripted room and recording platform parts.
#include "call_fixture.h"
#include "platform/capture_sources.h"
#include "screens/prompt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kv;
using namespace kv::test;

namespace {

// Capture facility whose answer the test sets: a list of sources, or an exception when fail is on.
// The members are read on each call, so a test can change them between two toggles of the same
// share.
class ScriptedCaptureSources : public CaptureSources {
public:
    // The co_return makes this a coroutine, so the exception below is stored in the task and comes
    // out where the caller awaits it, not at the plain call.
    QCoro::Task<QList<CaptureSource>> list() override
    {
        // Counted before the failure check, so a failed request counts too and zero means nobody
        // asked.
        ++calls;
        if (fail)
            throw std::runtime_error("capture facility unavailable");
        co_return sources;
    }
    QList<CaptureSource> sources;
    bool fail = false;
    int calls = 0;
};

// screen(0) has id "screen:0" and name "HDMI-0". The picker tests expect labels without that name,
// so a leaked device name would show up as a wrong label.
CaptureSource screen(int i) { return {QStringLiteral("screen:%1").arg(i), QStringLiteral("HDMI-%1").arg(i), CaptureSource::Kind::Screen}; }
// window(11, "Notities") has id "window:11". An empty name is a case of its own: the picker then
// has to come up with a label.
CaptureSource window(int id, const QString &name) { return {QStringLiteral("window:%1").arg(id), name, CaptureSource::Kind::Window}; }

// A connected call whose view answers the share picker as told.
struct ShareCall {
    CallFixture f;
    ScriptedCaptureSources capture;
    QStringList snacks;
    QVariantList pickerRows;
    // Counts share pickers only. Other prompts are cancelled before they reach the counter.
    int pickerShown = 0;
    // The id to choose, or nothing to dismiss the picker.
    std::optional<QString> choose;

    // Connects the call, then records its snacks and answers its prompts. The answer is given
    // inside the signal handler, so a toggle that opens the picker can run to its end without a
    // user.
    ShareCall()
    {
        f.env.services.captureSources = &capture;
        capture.sources = {screen(0), window(11, QStringLiteral("Notities")), window(12, QString())};
        auto &s = f.connected();
        QObject::connect(&s, &ScreenState::snackRequested, &s, [this](const QString &t) { snacks.append(t); });
        QObject::connect(&s, &ScreenState::promptRequested, &s, [this](Prompt *p) {
            // Other kinds of prompt are cancelled rather than ignored, so nothing stays waiting
            // for an answer.
            if (p->kind() != QLatin1String("sharePicker"))
                return p->cancel();
            ++pickerShown;
            // Overwritten each time, so labels() describes the latest picker only.
            pickerRows = p->args().value(QStringLiteral("sources")).toList();
            if (choose)
                p->accept(*choose);
            else
                p->cancel();
        });
    }
    LivekitCallState &s() { return *f.state; }
    QStringList labels() const
    {
        QStringList out;
        for (const QVariant &row : pickerRows)
            out.append(row.toMap().value(QStringLiteral("label")).toString());
        return out;
    }
    // Runs the event loop until the coroutine has finished, so checks right after toggle() see the
    // outcome. The same call starts or stops, depending on whether the call is sharing.
    void toggle() { QCoro::waitFor(s()._toggleScreenShare()); }
};

// Parses the payload sent last. Something must have been published, since last() may not be called
// on an empty list. A payload that is no JSON object gives an empty object, so the field checks on
// it fail.
QJsonObject lastPublished(FakeRoomClient *room)
{
    return QJsonDocument::fromJson(room->published.last().first).object();
}

} // namespace

// Each test builds its own fixture, so no call state passes from one to the next. A slot ending in
// _data supplies the rows for the test of the same name, which runs once per row.
class TstCallChatShare : public QObject {
    Q_OBJECT
private slots:
    // What the input holds when the user sends, and what comes of it.
    void sendChat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // "" when nothing goes out
        QTest::newRow("plain") << "Goedemorgen" << "Goedemorgen";
        QTest::newRow("trimmed") << "  hallo daar \n" << "hallo daar";
        // Trimming touches the ends only; a break between two lines is part of the message.
        QTest::newRow("inner line break kept") << "regel 1\nregel 2" << "regel 1\nregel 2";
        QTest::newRow("only spaces") << "   " << "";
        QTest::newRow("only line breaks") << "\n\n" << "";
        QTest::newRow("markup stays text") << "<b>vet</b> & <a href=x>link</a>" << "<b>vet</b> & <a href=x>link</a>";
    }
    void sendChat()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        CallFixture f;
        auto &s = f.connected();
        QSignalSpy scrolls(&s, &LivekitCallState::chatScrollRequested);
        s.setProperty("chatInput", typed);
        s._sendChat();
        // Whitespace alone counts as nothing typed: no message, no entry, and the input is left
        // exactly as it was, not trimmed or cleared.
        if (sent.isEmpty()) {
            QVERIFY(f.room()->published.isEmpty());
            QVERIFY(s.chat().isEmpty());
            QCOMPARE(s.property("chatInput").toString(), typed); // kept for the user
            return;
        }
        QCOMPARE(f.room()->published.size(), 1);
        QVERIFY(f.room()->published.first().second); // reliable
        // Members in their fixed order, compact.
        const QByteArray quoted = QJsonDocument(QJsonArray{sent}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        // The expected text is quoted by Qt itself: for hallo, the array ["hallo"] loses its first
        // and last bracket and leaves "hallo" with its quotes, so line breaks are escaped as in
        // real JSON. The bytes are compared because the parsed object below no longer shows the
        // order of the members.
        QCOMPARE(f.room()->published.first().first, R"({"t":"chat","n":"Ik Zelf","m":)" + quoted + "}");
        const QJsonObject msg = lastPublished(f.room());
        QCOMPARE(msg.value("t").toString(), QStringLiteral("chat"));
        QCOMPARE(msg.value("n").toString(), QStringLiteral("Ik Zelf"));
        QCOMPARE(msg.value("m").toString(), sent);
        QCOMPARE(s.chat().size(), 1);
        const QVariantMap entry = s.chat().first().toMap();
        // Compares the whole map, so an extra key in an own entry fails as well as a wrong value.
        QCOMPARE(entry, (QVariantMap{{"name", "Ik Zelf"}, {"text", sent}, {"me", true}}));
        QCOMPARE(s.property("chatInput").toString(), QString());
        QCOMPARE(s.unread(), 0); // own entries never count
        QCOMPARE(scrolls.size(), 1);
    }

    // With holdConnect the room exists but its connection does not complete. Sending must then
    // leave the input and the chat alone, because an entry would suggest the message had gone out.
    void sendingBeforeTheConnectionKeepsTheText()
    {
        CallFixture f;
        f.rooms.prepare = [](FakeRoomClient &r) { r.holdConnect = true; };
        auto &s = f.make();
        s.begin();
        // Waits for the room to be there, since the checks below dereference it.
        QTRY_VERIFY(f.room());
        s.setProperty("chatInput", QStringLiteral("hallo"));
        s._sendChat();
        QVERIFY(f.room()->published.isEmpty());
        QVERIFY(s.chat().isEmpty());
        QCOMPARE(s.property("chatInput").toString(), QStringLiteral("hallo"));
        // The remote code goes through a function of its own, so it needs the same check as chat.
        s._shareRemoteCode(QStringLiteral("123 456"));
        QVERIFY(f.room()->published.isEmpty());
        QVERIFY(s.chat().isEmpty());
    }

    // Entries of others count while the panel is closed; opening clears; while open nothing counts.
    void unreadCount()
    {
        CallFixture f;
        auto &s = f.connected();
        // The participant is passed along with each delivery; the last message below carries no
        // name and has to take it from her.
        FakeParticipant *anna = f.room()->addRemote(QStringLiteral("anna-id"), QStringLiteral("Anna"));
        QSignalSpy scrolls(&s, &LivekitCallState::chatScrollRequested);
        f.room()->deliver(R"({"t":"chat","n":"Anna","m":"een"})", anna);
        f.room()->deliver(R"({"t":"file","n":"Anna","fn":"a.pdf","sz":10,"id":"7","iv":"x"})", anna);
        f.room()->deliver(R"({"t":"remote","n":"Anna","m":"ID 1 code 2"})", anna);
        f.room()->deliver(R"({"t":"chat","n":"Anna","m":""})", anna); // empty: no entry
        // Chat, file and remote help each gave an entry; the fourth message, with empty text, gave
        // none. Unread and scroll requests follow the entries, not the messages received.
        QCOMPARE(s.chat().size(), 3);
        QCOMPARE(s.unread(), 3);
        QCOMPARE(scrolls.size(), 3);
        s.setProperty("chatInput", QStringLiteral("mijn eigen"));
        s._sendChat();
        // The panel is still closed here, so the count staying at 3 shows that own messages are
        // left out, not that they were cleared.
        QCOMPARE(s.unread(), 3);

        s.openChat();
        QVERIFY(s.chatOpen());
        QCOMPARE(s.unread(), 0);
        f.room()->deliver(R"({"t":"chat","n":"Anna","m":"terwijl open"})", anna);
        QCOMPARE(s.unread(), 0);
        s.setChatOpen(false);
        // Closing does not bring back what arrived while the panel was open; counting starts again
        // from zero.
        QCOMPARE(s.unread(), 0);
        f.room()->deliver(R"({"t":"chat","m":"dicht"})", anna);
        QCOMPARE(s.unread(), 1);
        QCOMPARE(s.chat().last().toMap().value("name").toString(), QStringLiteral("Anna")); // no "n": sender's name
    }

    void fileEntrySizeText_data()
    {
        // A QVariant column, because the size comes in as whatever the sender put there: nothing,
        // a number or a string.
        QTest::addColumn<QVariant>("sz");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << QVariant() << "0 B";
        // 1536 / 1024 = 1.5, shown without decimals as 2 KB. Megabytes keep one decimal: 26214400
        // / 1048576 = 25.0.
        QTest::newRow("whole") << QVariant(1536.0) << "2 KB";
        QTest::newRow("limit") << QVariant(26214400.0) << "25.0 MB";
        // A string is not converted, even when it reads as a number, and a fraction such as 10.5
        // is no byte count. Both fall back to 0 B.
        QTest::newRow("text") << QVariant(QStringLiteral("12")) << "0 B";
        QTest::newRow("fraction") << QVariant(10.5) << "0 B";
    }
    void fileEntrySizeText()
    {
        QFETCH(QVariant, sz);
        QFETCH(QString, text);
        CallFixture f;
        // The call is made but not started; formatting a size needs no room.
        QCOMPARE(f.make().fileSizeText(sz), text);
    }

    void remoteHelpCode()
    {
        CallFixture f;
        auto &s = f.connected();
        QSignalSpy snacks(&s, &ScreenState::snackRequested);
        // A code of spaces and tabs is refused: the result is false, the hint appears, and neither
        // the room nor the chat panel is touched.
        QVERIFY(!s.submitRemoteCode(QStringLiteral("  \t ")));
        // takeFirst also empties the spy, so the isEmpty check further down covers the accepted
        // code alone.
        QCOMPARE(snacks.takeFirst().at(0).toString(), QStringLiteral("Vul je ID + code in."));
        QVERIFY(f.room()->published.isEmpty());
        QVERIFY(!s.chatOpen());

        // Leaves one unread entry behind, so that the count going to zero below proves that
        // sending a code opens the chat the way openChat does.
        f.room()->deliver(R"({"t":"chat","m":"eerder"})", f.room()->addRemote("bo-id", "Bo"));
        QCOMPARE(s.unread(), 1);
        // Only the outer spaces go. The double space before "pw:" has to survive in the message
        // and in the entry.
        QVERIFY(s.submitRemoteCode(QStringLiteral("  123 456 789  pw: ab12 ")));
        QCOMPARE(QString::fromUtf8(f.room()->published.last().first),
                 QStringLiteral(R"({"t":"remote","n":"Ik Zelf","m":"123 456 789  pw: ab12"})"));
        QVERIFY(f.room()->published.last().second);
        // The code is stored under "remote" and there is no "text" key, which sets it apart from
        // an ordinary chat entry.
        QCOMPARE(s.chat().last().toMap(), (QVariantMap{{"name", "Ik Zelf"}, {"me", true}, {"remote", "123 456 789  pw: ab12"}}));
        QVERIFY(s.chatOpen());
        QCOMPARE(s.unread(), 0);
        QVERIFY(snacks.isEmpty());

        // Already open: stays open.
        QVERIFY(s.submitRemoteCode(QStringLiteral("nog een")));
        QVERIFY(s.chatOpen());
        // Bo's message and the two codes.
        QCOMPARE(s.chat().size(), 3);
    }

    void helpAndClipboardActions()
    {
        CallFixture f;
        auto &s = f.connected();
        // The argument picks the download: false the general archive, true the one for Mac.
        s.openHelpDownload(false);
        s.openHelpDownload(true);
        QCOMPARE(f.env.launcher.opened, (QList<QUrl>{QUrl("https://meet.example/hulp/Orvalo-Hulp.zip"),
                                                     QUrl("https://meet.example/hulp/Orvalo-Hulp-Mac.zip")}));
        s.copyText(QStringLiteral("ID 1 code 2"));
        QCOMPARE(f.env.clipboard.texts, QStringList{QStringLiteral("ID 1 code 2")});
    }

    // The sheet's three actions, for an encrypted meeting (no code) and one without a key.
    void inviteActions_data()
    {
        QTest::addColumn<QString>("joinUrl");
        QTest::addColumn<QString>("inviteCode");
        QTest::addColumn<QString>("encodedText");
        // With an empty invite code the line "Vergadercode:" is left out altogether. The key after
        // # in the link must arrive as %23k%3D, or it would be cut off as the fragment of the
        // outer address.
        QTest::newRow("encrypted") << "https://meet.example/meet?code=AB-12#k=SLEUTEL" << ""
                                   << "Je%20bent%20uitgenodigd%20voor%20een%20videovergadering%20%E2%80%94%20Q%26A%20%231"
                                      ".%0A%0AOpen%3A%20https%3A%2F%2Fmeet.example%2Fmeet%3Fcode%3DAB-12%23k%3DSLEUTEL%0A"
                                      "%0AGeen%20installatie%20nodig%20%E2%80%94%20open%20de%20link%2C%20vul%20je%20naam"
                                      "%20in%20en%20neem%20deel.";
        QTest::newRow("with code") << "https://meet.example/meet?code=AB-12" << "AB-12"
                                   << "Je%20bent%20uitgenodigd%20voor%20een%20videovergadering%20%E2%80%94%20Q%26A%20%231"
                                      ".%0A%0AOpen%3A%20https%3A%2F%2Fmeet.example%2Fmeet%3Fcode%3DAB-12%0A"
                                      "Vergadercode%3A%20AB-12%0A"
                                      "%0AGeen%20installatie%20nodig%20%E2%80%94%20open%20de%20link%2C%20vul%20je%20naam"
                                      "%20in%20en%20neem%20deel.";
    }
    void inviteActions()
    {
        QFETCH(QString, joinUrl);
        QFETCH(QString, inviteCode);
        QFETCH(QString, encodedText);
        CallFixture f;
        auto &s = f.connected();
        // Both special characters would break an address if left bare: & starts the next parameter
        // and # the fragment. They are expected as %26 and %23.
        s.setProperty("title", QStringLiteral("Q&A #1"));
        s.setProperty("joinUrl", joinUrl);
        s.setProperty("inviteCode", inviteCode);
        QSignalSpy snacks(&s, &ScreenState::snackRequested);

        s.copyInviteLink();
        QCOMPARE(f.env.clipboard.texts, QStringList{joinUrl});
        QCOMPARE(snacks.takeFirst().at(0).toString(), QStringLiteral("Link gekopieerd."));

        s.shareInviteWhatsApp();
        s.shareInviteMail();
        QCOMPARE(f.env.launcher.opened.size(), 2);
        // FullyEncoded keeps the percent escapes. The default form of toString decodes most of
        // them and would hide a character that was escaped wrongly.
        QCOMPARE(f.env.launcher.opened[0].toString(QUrl::FullyEncoded),
                 QStringLiteral("https://wa.example/?text=") + encodedText);
        QCOMPARE(f.env.launcher.opened[1].toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:?subject=Videovergadering&body=") + encodedText);
        QVERIFY(snacks.isEmpty()); // launches are not reported
    }

    void pickerRows_data()
    {
        QTest::addColumn<QList<CaptureSource>>("sources");
        QTest::addColumn<QStringList>("labels");
        // The screen stands between the windows in the input but comes first in the picker, and
        // the windows keep their order. A single screen is called "Hele scherm", a window without
        // a name "Venster".
        QTest::newRow("one screen, two windows")
            << QList<CaptureSource>{window(5, "Notities"), screen(0), window(6, "")}
            << QStringList{"Hele scherm", "Notities", "Venster"};
        // With more than one screen they are numbered from 1, so screen:0 becomes "Scherm 1".
        QTest::newRow("two screens") << QList<CaptureSource>{screen(0), screen(1)} << QStringList{"Scherm 1", "Scherm 2"};
        QTest::newRow("windows only") << QList<CaptureSource>{window(7, "Rekenblad — begroting.ods")}
                                      << QStringList{"Rekenblad — begroting.ods"};
    }
    void pickerRows()
    {
        QFETCH(QList<CaptureSource>, sources);
        QFETCH(QStringList, labels);
        ShareCall c;
        // Replaces the default sources before the picker opens. No choice is set, so the picker is
        // dismissed.
        c.capture.sources = sources;
        c.toggle();
        QCOMPARE(c.labels(), labels);
        QCOMPARE(c.pickerShown, 1);
        // Dismissed: nothing happens, nothing is said, the host hears nothing.
        QVERIFY(!c.s().sharing());
        QVERIFY(c.snacks.isEmpty());
        QVERIFY(c.f.env.shareOverlay.invoked.isEmpty());
        // Joined to one string because the journal entry ends in the source id; contains on the
        // list would match whole entries only.
        QVERIFY(!c.f.journal.join(',').contains("create screen track"));
    }

    void startAndStop()
    {
        ShareCall c;
        c.choose = QStringLiteral("window:11");
        QSignalSpy sharing(&c.s(), &LivekitCallState::sharingChanged);
        c.toggle();
        QVERIFY(c.s().sharing());
        QCOMPARE(sharing.size(), 1);
        QCOMPARE(c.f.env.shareOverlay.invoked, QStringList{"show"});
        QVERIFY(c.f.journal.contains("create screen track window:11"));
        // QVERIFY leaves the test when it fails, so the options are read only after the journal
        // has shown that a track was created.
        const room::ScreenShareCaptureOptions o = *c.f.room()->screenOptions;
        QCOMPARE(o.width, 1920);
        QCOMPARE(o.height, 1080);
        QCOMPARE(o.maxFps, 15);
        QCOMPARE(o.maxBitrate, 2'500'000);
        QVERIFY(!o.captureAudio);
        const auto *pub = c.f.local()->publicationFor(room::TrackSource::ScreenShare);
        QVERIFY(pub);
        // Copied now, because the publication is gone after the stop and pub must not be used
        // then.
        const QString sid = pub->sid();

        // While sharing, the same toggle stops.
        c.toggle();
        QVERIFY(!c.s().sharing());
        QCOMPARE(c.f.env.shareOverlay.invoked, (QStringList{"show", "hide"}));
        // Cutting the journal at the unpublish entry makes the next check one of order: unpublish,
        // then stop the track, then hide the overlay, with nothing in between.
        const QStringList tail = c.f.journal.mid(c.f.journal.indexOf("unpublish " + sid));
        QCOMPARE(tail.mid(0, 3), (QStringList{"unpublish " + sid, "stop track", "overlay hide"}));
        QVERIFY(!c.f.local()->publicationFor(room::TrackSource::ScreenShare));
        QVERIFY(c.snacks.isEmpty());
    }

    void hostStopRequest()
    {
        ShareCall c;
        // Not sharing: the host's call is answered and changes nothing.
        c.f.env.shareOverlay.callFromHost(QStringLiteral("onStop"));
        // A method name the call does not know is let through without effect as well.
        c.f.env.shareOverlay.callFromHost(QStringLiteral("somethingElse"));
        QCOMPARE(c.pickerShown, 0);
        QVERIFY(c.f.env.shareOverlay.invoked.isEmpty());

        c.choose = QStringLiteral("screen:0");
        c.toggle();
        QVERIFY(c.s().sharing());
        c.f.env.shareOverlay.callFromHost(QStringLiteral("onStop"));
        // Polled, because the host's request gives the test no task to wait on as toggle() does.
        QTRY_VERIFY(!c.s().sharing());
        QCOMPARE(c.f.env.shareOverlay.invoked, (QStringList{"show", "hide"}));
    }

    void stopWhoseRoomCallsFailStillStops()
    {
        ShareCall c;
        c.choose = QStringLiteral("screen:0");
        c.toggle();
        // Set after the share has started, so only stopping fails. The user must still end up not
        // sharing, with the overlay hidden and no message about the room's error.
        c.f.room()->stopShareError = QStringLiteral("verbinding weg");
        c.toggle();
        QVERIFY(!c.s().sharing());
        QCOMPARE(c.f.env.shareOverlay.invoked, (QStringList{"show", "hide"}));
        QVERIFY(c.snacks.isEmpty());
    }

    void startFailures()
    {
        ShareCall c;
        c.choose = QStringLiteral("screen:0");
        // A source is chosen in advance, but with an empty list the picker must not open, so that
        // choice is never used.
        c.capture.sources.clear();
        c.toggle();
        QCOMPARE(c.snacks, QStringList{"Geen schermen of vensters gevonden om te delen."});
        c.capture.fail = true;
        c.toggle();
        // An exception gives the same text as an empty list, so the count is what shows that a
        // second message appeared.
        QCOMPARE(c.snacks.size(), 2);
        QCOMPARE(c.snacks.last(), QStringLiteral("Geen schermen of vensters gevonden om te delen."));
        QCOMPARE(c.pickerShown, 0);

        c.capture.fail = false;
        c.capture.sources = {screen(0)};
        // Now the picker opens and is answered, and publishing fails. The user sees a general text
        // without the room's error.
        c.f.room()->publishError = QStringLiteral("geen toestemming");
        c.toggle();
        QCOMPARE(c.snacks.last(), QStringLiteral("Scherm delen kon niet worden gestart."));
        QVERIFY(!c.s().sharing());
        // Empty, not show followed by hide: the overlay may appear only once publishing has
        // succeeded.
        QVERIFY(c.f.env.shareOverlay.invoked.isEmpty());
    }

    void noCaptureFacility()
    {
        ShareCall c;
        // Taken away after the call has connected, so the call has to look at the service when
        // sharing starts. None at all is reported like an empty list.
        c.f.env.services.captureSources = nullptr;
        c.toggle();
        QCOMPARE(c.snacks, QStringList{"Geen schermen of vensters gevonden om te delen."});
    }

    void closingWhileSharingHidesTheOverlay()
    {
        ShareCall c;
        c.choose = QStringLiteral("screen:0");
        c.toggle();
        // No toggle here: hiding the screen alone has to take the overlay down, and before
        // setShown returns, since the check follows at once.
        c.s().setShown(false);
        QCOMPARE(c.f.env.shareOverlay.invoked, (QStringList{"show", "hide"}));
    }

    // Uses its own fixture because ShareCall connects at once, while this call has to stay
    // unconnected.
    void noLocalParticipantDoesNothing()
    {
        CallFixture f;
        f.rooms.prepare = [](FakeRoomClient &r) { r.holdConnect = true; };
        ScriptedCaptureSources capture;
        f.env.services.captureSources = &capture;
        auto &s = f.make();
        s.begin();
        QTRY_VERIFY(f.room());
        QCoro::waitFor(s._toggleScreenShare());
        // Zero calls means the toggle gave up before asking for sources, so no picker could open
        // for a call that cannot publish.
        QCOMPARE(capture.calls, 0);
    }
};

// Supplies main() with the application object and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TstCallChatShare)
#include "tst_call_chat_share.moc"
