// The call screen as the user sees it, driven through the real QML on a scripted room with
// three other participants. With KV_SCREENSHOT=<file.png> it also saves a picture of the call
// (run under Xvfb with the xcb platform to see video and Material backgrounds).
#include "call_gui.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;
using room::ConnectionQuality;
using room::TrackSource;

namespace {

// Three others: Anna speaks on camera, Bo has no microphone and raised a hand, the third has
// no name and a poor connection, and just reacted.
void scriptThreeOthers(GuiCall &call)
{
    call.f.advance(5000); // past the hold of the first choice (the local participant)
    FakeRoomClient *room = call.f.room();
    FakeParticipant *anna = room->addRemote("anna-id", "Anna de Vries");
    anna->publish(TrackSource::Microphone);
    anna->publish(TrackSource::Camera);
    anna->setQuality(ConnectionQuality::Excellent);
    FakeParticipant *bo = room->addRemote("bo-id", "Bo");
    bo->publish(TrackSource::Camera, /*muted*/ true);
    FakeParticipant *third = room->addRemote("gast-7f3a", "");
    third->publish(TrackSource::Microphone, /*muted*/ true);
    third->setQuality(ConnectionQuality::Poor);
    room->setSpeakers({anna});
    room->deliver(R"({"t":"hand","up":true})", bo);
    room->deliver(R"({"t":"react","e":"🎉"})", third);
}

// The strip's tile names as drawn, left to right (a row moved keeps its place among the
// view's items, so the items' order says nothing).
QList<QQuickItem *> namesLeftToRight(QQuickItem *strip)
{
    QList<QQuickItem *> names = visibleNamed(strip, "tileNameText");
    std::sort(names.begin(), names.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
    return names;
}

QStringList textsOf(const QList<QQuickItem *> &items)
{
    QStringList texts;
    for (QQuickItem *item : items)
        texts.append(item->property("text").toString());
    return texts;
}

} // namespace

class TstCallScreenGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void beforeTheConnectionTheStatusShows()
    {
        GuiCall call(QString(), /*holdConnect*/ true);
        QVERIFY(call.page);
        QTRY_COMPARE(call.state()->status(), QStringLiteral("Verbinden met server…"));
        QQuickItem *status = find(call.page, "callStatus");
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), QStringLiteral("Verbinden met server…"));
        QCOMPARE(find(call.page, "participantCount")->property("text").toString(), QStringLiteral("0"));
        QCOMPARE(find(call.page, "callTitle")->property("text").toString(), QStringLiteral("Video — Teamoverleg"));
        QVERIFY(!find(call.page, "featuredTile")); // nobody to feature yet

        // Tapping "Microfoon" before the connection does nothing.
        click(find(call.page, "micButton"));
        QVERIFY(call.state()->micOn());
        QVERIFY(call.f.room()->micCalls.isEmpty());

        // Without a joinUrl there is no "Uitnodigen": eight buttons.
        QVERIFY(!find(call.page, "inviteButton")->isVisible());
        QQuickItem *bar = find(call.page, "controlBar");
        int buttons = 0;
        for (QQuickItem *child : bar->childItems())
            buttons += child->isVisible() ? 1 : 0;
        QCOMPARE(buttons, 8);
    }

    void callWithThreeOthers()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_COMPARE(call.state()->status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        QTRY_COMPARE(call.f.room()->camCalls.size(), 1);
        scriptThreeOthers(call);

        QTRY_COMPARE(find(call.page, "participantCount")->property("text").toString(), QStringLiteral("4"));
        QTRY_VERIFY(find(call.page, "featuredTile"));
        QQuickItem *featured = find(call.page, "featuredTile");
        QTRY_VERIFY(featured->isVisible());
        QVERIFY(!find(call.page, "callStatus")->isVisible());
        QCOMPARE(featured->property("name").toString(), QStringLiteral("Anna de Vries"));
        QVERIFY(featured->property("speaking").toBool());
        QVERIFY(featured->property("videoTrack").value<QObject *>());
        QCOMPARE(featured->property("border").value<QObject *>()->property("width").toInt(), 3);

        // The strip: everybody else, local first, in the room's order.
        QQuickItem *strip = find(call.page, "participantStrip");
        QTRY_VERIFY(strip->isVisible());
        auto names = [strip] {
            QStringList list;
            for (QQuickItem *t : visibleNamed(strip, "tileNameText"))
                list.append(t->property("text").toString());
            return list;
        };
        QTRY_COMPARE(names(), (QStringList{"Karin (jij)", "Bo", "gast-7f3a"}));
        QCOMPARE(visibleNamed(strip, "tileHand").size(), 1);
        QCOMPARE(visibleNamed(strip, "tileReaction").size(), 1);
        // Bo has no microphone, the third is muted, Karin's is on.
        QCOMPARE(visibleNamed(strip, "tileMuted").size(), 2);

        // Each tile follows its own participant: Bo unmuting the camera changes only Bo's tile.
        FakeParticipant *bo = qobject_cast<FakeParticipant *>(call.f.room()->remoteParticipants().at(1));
        bo->publicationFor(TrackSource::Camera)->setMuted(false);
        QTRY_COMPARE(visibleNamed(strip, "tileInitial").size(), 1);
        // Its tile's VideoOutput hands its sink to Bo's camera track.
        auto *boCamera = qobject_cast<FakeTrack *>(bo->publicationFor(TrackSource::Camera)->track());
        QVERIFY(boCamera);
        QTRY_VERIFY(!boCamera->sinks.isEmpty());
        // Bo's frames stop decrypting (another key): no picture, and the tile says why.
        QVERIFY(visibleNamed(strip, "tileUndecryptable").isEmpty());
        bo->publicationFor(TrackSource::Camera)->setUndecryptable(true);
        QTRY_COMPARE(visibleNamed(strip, "tileUndecryptable").size(), 1);
        QCOMPARE(visibleNamed(strip, "tileInitial").size(), 2);
        bo->publicationFor(TrackSource::Camera)->setUndecryptable(false);
        QTRY_VERIFY(visibleNamed(strip, "tileUndecryptable").isEmpty());
        QCOMPARE(visibleNamed(strip, "tileInitial").size(), 1);

        if (const QString shot = qEnvironmentVariable("KV_SCREENSHOT"); !shot.isEmpty()) {
            call.f.room()->remoteParticipants().at(0)->publications().at(1)->track();
            for (auto *p : call.f.room()->remoteParticipants()) {
                for (auto *pub : p->publications()) {
                    if (auto *t = qobject_cast<FakeTrack *>(pub->track()))
                        t->showColour(p->identity() == "anna-id" ? QColor("#35607A") : QColor("#6A5A3A"));
                }
            }
            for (auto *pub : call.f.local()->publications()) {
                if (auto *t = qobject_cast<FakeTrack *>(pub->track()))
                    t->showColour(QColor("#3F6B4F"));
            }
            QTest::qWait(300);
            QVERIFY(call.window->grabWindow().save(shot));
            // Narrow: the control bar wraps onto centred rows.
            call.window->resize(420, 720);
            QTest::qWait(300);
            QVERIFY(call.window->grabWindow().save(QString(shot).replace(".png", "-narrow.png")));
            // The reaction picker over the call.
            call.window->resize(1024, 720);
            QTest::qWait(200);
            click(find(call.page, "reactionButton"));
            QTest::qWait(500);
            QVERIFY(call.window->grabWindow().save(QString(shot).replace(".png", "-emoji.png")));
        }
    }

    // A speaker turn rebinds the tiles there are: the large tile shows the new speaker, the
    // strip keeps its tiles in the room's order, and no tile goes on showing another's picture.
    void speakerTurnRebindsTheTiles()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_COMPARE(call.f.room()->camCalls.size(), 1);
        scriptThreeOthers(call);
        FakeRoomClient *room = call.f.room();
        auto *anna = qobject_cast<FakeParticipant *>(room->remoteParticipants().at(0));
        auto *bo = qobject_cast<FakeParticipant *>(room->remoteParticipants().at(1));
        bo->publicationFor(TrackSource::Camera)->setMuted(false);
        QQuickItem *strip = find(call.page, "participantStrip");
        QTRY_VERIFY(find(call.page, "featuredTile") && strip->isVisible());
        QQuickItem *featured = find(call.page, "featuredTile");
        QTRY_VERIFY(find(featured, "tileVideo"));
        auto *featuredSink = find(featured, "tileVideo")->property("videoSink").value<QVideoSink *>();
        auto *annaCamera = anna->publicationFor(TrackSource::Camera)->fakeTrack();
        QCOMPARE(annaCamera->sinks, (QList<QPointer<QVideoSink>>{featuredSink}));
        annaCamera->showColour(Qt::blue);
        QVERIFY(featuredSink->videoFrame().isValid());
        auto tiles = [strip] {
            QList<QQuickItem *> list;
            for (QQuickItem *name : visibleNamed(strip, "tileNameText"))
                list.append(name);
            return list;
        };
        const QList<QQuickItem *> stripBefore = tiles();
        QCOMPARE(stripBefore.size(), 3);

        call.f.advance(5000); // past Anna's hold
        room->setSpeakers({bo});
        QTRY_COMPARE(featured->property("name").toString(), QStringLiteral("Bo"));
        QCOMPARE(find(call.page, "featuredTile"), featured); // the same tile
        QVERIFY(featured->property("speaking").toBool());
        QCOMPARE(featured->property("videoTrack").value<QObject *>(), bo->publicationFor(TrackSource::Camera)->track());
        // Anna's picture left the large tile with her; Bo's has not come yet.
        QVERIFY(!featuredSink->videoFrame().isValid());
        QCOMPARE(bo->publicationFor(TrackSource::Camera)->fakeTrack()->sinks,
                 (QList<QPointer<QVideoSink>>{featuredSink}));
        QCOMPARE(annaCamera->sinks.size(), 1);
        QVERIFY(annaCamera->sinks.first() != featuredSink);

        QList<QQuickItem *> stripAfter = namesLeftToRight(strip);
        QCOMPARE(textsOf(stripAfter), (QStringList{"Karin (jij)", "Anna de Vries", "gast-7f3a"}));
        std::sort(stripAfter.begin(), stripAfter.end());
        QList<QQuickItem *> sortedBefore = stripBefore;
        std::sort(sortedBefore.begin(), sortedBefore.end());
        QCOMPARE(stripAfter, sortedBefore); // Bo's strip tile is Anna's now
    }

    // The open chat's sheet is opaque: a strip or control bar wholly beneath it leaves the
    // scene, and nothing above it moves; where the sheet ends above the strip (a low window)
    // the strip stays. Once the sheet goes, the bar's buttons are where they were.
    void chatSheetTakesTheStripItCovers_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("stripShown");
        QTest::newRow("sheet over the strip") << 720 << false;
        QTest::newRow("sheet below the strip's top") << 300 << true;
    }
    void chatSheetTakesTheStripItCovers()
    {
        QFETCH(int, windowHeight);
        QFETCH(bool, stripShown);
        GuiCall call;
        QVERIFY(call.state());
        call.window->resize(1024, windowHeight);
        scriptThreeOthers(call);
        QQuickItem *strip = find(call.page, "participantStrip");
        QQuickItem *featured = find(call.page, "featuredTile");
        QTRY_VERIFY(strip->isVisible() && featured && featured->isVisible());
        QTRY_COMPARE(visibleNamed(strip, "tileNameText").size(), 3);
        const QRectF featuredBefore = featured->mapRectToScene(featured->boundingRect());
        QQuickItem *bar = find(call.page, "controlBar");
        QQuickItem *chatButton = find(call.page, "chatButton");
        QVERIFY(bar && bar->isVisible() && chatButton);
        const QRectF barBefore = bar->mapRectToScene(bar->boundingRect());
        const QRectF chatButtonBefore = chatButton->mapRectToScene(chatButton->boundingRect());
        QVERIFY(barBefore.height() > 0);

        call.state()->openChat();
        QTRY_VERIFY(find(call.page, "chatSheet") && find(call.page, "chatSheet")->isVisible());
        QTest::qWait(50); // a frame: the panel laid out
        QCOMPARE(strip->isVisible(), stripShown);
        QVERIFY(!bar->isVisible());
        QCOMPARE(featured->mapRectToScene(featured->boundingRect()), featuredBefore);

        call.state()->setChatOpen(false);
        QTRY_VERIFY(strip->isVisible() && bar->isVisible());
        QCOMPARE(featured->mapRectToScene(featured->boundingRect()), featuredBefore);
        QCOMPARE(bar->mapRectToScene(bar->boundingRect()), barBefore);
        QCOMPARE(chatButton->mapRectToScene(chatButton->boundingRect()), chatButtonBefore);
        QTRY_COMPARE(visibleNamed(strip, "tileNameText").size(), 3);
    }

    // The strip beneath the sheet stops following the turns and catches up once the sheet
    // goes: the speaker who left it while the chat was open is not in it, the one who came
    // back is, in the room's order, and its tiles show who they are.
    void coveredStripCatchesUpWhenTheSheetGoes()
    {
        GuiCall call;
        QVERIFY(call.state());
        scriptThreeOthers(call);
        FakeRoomClient *room = call.f.room();
        auto *bo = qobject_cast<FakeParticipant *>(room->remoteParticipants().at(1));
        QQuickItem *strip = find(call.page, "participantStrip");
        QTRY_VERIFY(strip->isVisible() && find(call.page, "featuredTile"));
        QTRY_COMPARE(visibleNamed(strip, "tileNameText").size(), 3);
        ParticipantListModel *rows = call.state()->stripModel();
        auto names = [rows] {
            QStringList list;
            for (int i = 0; i < rows->count(); ++i)
                list.append(rows->rowAt(i).name);
            return list;
        };
        const QStringList before = names();
        QCOMPARE(before, (QStringList{"Karin (jij)", "Bo", "gast-7f3a"}));

        call.state()->openChat();
        QTRY_VERIFY(!strip->isVisible());
        QVERIFY(rows->holding());
        call.f.advance(5000); // past Anna's hold
        room->setSpeakers({bo});
        QTRY_COMPARE(find(call.page, "featuredTile")->property("name").toString(), QStringLiteral("Bo"));
        QCOMPARE(names(), before);

        call.state()->setChatOpen(false);
        QTRY_VERIFY(strip->isVisible());
        QVERIFY(!rows->holding());
        QCOMPARE(names(), (QStringList{"Karin (jij)", "Anna de Vries", "gast-7f3a"}));
        QTRY_COMPARE(textsOf(namesLeftToRight(strip)), (QStringList{"Karin (jij)", "Anna de Vries", "gast-7f3a"}));
    }

    void controlBar()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_COMPARE(call.f.room()->camCalls.size(), 1);
        scriptThreeOthers(call);
        QQuickItem *page = call.page;
        LivekitCallState *s = call.state();

        // Every icon button can be named by a screen reader.
        for (const char *name : {"micButton", "camButton", "screenButton", "reactionButton", "handButton", "helpButton",
                                 "inviteButton", "chatButton", "leaveButton", "backButton"}) {
            QQuickItem *b = find(page, name);
            QVERIFY2(b, name);
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
            QVERIFY2(a && !a->text(QAccessible::Name).isEmpty(), name);
        }
        QCOMPARE(find(page, "micButton")->property("label").toString(), QStringLiteral("Microfoon"));

        click(find(page, "micButton"));
        QVERIFY(!s->micOn());
        QCOMPARE(call.f.room()->micCalls.last(), false);
        // Ctrl+D and Ctrl+E from the keyboard.
        QTest::keyClick(call.window, Qt::Key_D, Qt::ControlModifier);
        QTRY_VERIFY(s->micOn());
        QTest::keyClick(call.window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(!s->camOn());
        QCOMPARE(find(page, "camButton")->property("iconName").toString(), QStringLiteral("videocam_off"));

        click(find(page, "handButton"));
        QVERIFY(s->_myHandUp());
        QCOMPARE(call.f.room()->published.last().first, QByteArray(R"({"t":"hand","up":true})"));

        // Reaction: the sheet, an emoji, the own tile.
        click(find(page, "reactionButton"));
        QQuickItem *fifth = nullptr;
        QTRY_VERIFY((fifth = find(call.window, "emoji_4")) && fifth->isVisible());
        click(fifth);
        QTRY_COMPARE(s->reactions().value("me-id").toString(), QStringLiteral("👏"));
        QCOMPARE(call.f.room()->published.last(), qMakePair(QByteArray(R"({"t":"react","e":"👏"})"), false));
        QObject *sheet = page->findChild<QObject *>("emojiSheet");
        QTRY_VERIFY(!sheet->property("visible").toBool());

        // Chat badge: three messages from others, then opening the chat clears it.
        FakeParticipant *anna = qobject_cast<FakeParticipant *>(call.f.room()->remoteParticipants().at(0));
        for (int i = 0; i < 3; ++i)
            call.f.room()->deliver(R"({"t":"chat","n":"Anna","m":"hoi"})", anna);
        QQuickItem *badge = find(find(page, "chatButton"), "badge");
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(s->unread(), 3);
        // Messages that come close together are counted on the button all the same.
        QTRY_COMPARE(find(page, "chatButton")->property("badge").toInt(), 3);
        click(find(page, "chatButton"));
        QVERIFY(s->chatOpen());
        QTRY_VERIFY(!badge->isVisible());
        // The panel lies over the whole body, the bar included; its close button ends it.
        click(find(page, "chatClose"));
        QVERIFY(!s->chatOpen());

        // "Verlaten": disconnect, then the page goes and the room with it.
        QPointer<FakeRoomClient> room = call.f.room();
        QQuickItem *stack = find(call.window, "stack");
        click(find(page, "leaveButton"));
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QTRY_VERIFY(!room);
        QCOMPARE(call.f.journal.count("awake off"), 1);
    }

    void backControlClosesAtOnce()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_COMPARE(call.f.room()->camCalls.size(), 1);
        QPointer<FakeRoomClient> room = call.f.room();
        QQuickItem *stack = find(call.window, "stack");
        click(find(call.page, "backButton"));
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QTRY_VERIFY(!room);
        QCOMPARE(call.f.journal.mid(call.f.journal.indexOf("awake off")),
                 (QStringList{"awake off", "overlay hide", "disconnect", "dispose"}));
    }
};

QTEST_MAIN(TstCallScreenGui)
#include "tst_call_screen_gui.moc"
