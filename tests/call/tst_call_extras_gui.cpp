// The chat panel, the remote-help and invite sheets and the share picker as the user sees
// them, through the real QML on a scripted room. With KV_SCREENSHOT_DIR set it saves a picture
// of each (run under Xvfb with the xcb platform to see Material backgrounds).
#include "call_gui.h"
#include "platform/capture_sources.h"

#include <QQuickStyle>
#include <algorithm>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;

namespace {

class ScriptedCaptureSources : public CaptureSources {
public:
    QCoro::Task<QList<CaptureSource>> list() override { co_return sources; }
    QList<CaptureSource> sources;
};

// Top to bottom as on screen: a list makes its rows in no particular order (the rows in view
// first, others as they are scrolled to, reused ones anywhere among its children).
QStringList texts(QObject *root, const QString &objectName)
{
    QList<QQuickItem *> items = visibleNamed(root, objectName);
    std::stable_sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({}).y() < b->mapToScene({}).y();
    });
    QStringList out;
    for (QQuickItem *item : items)
        out.append(item->property("text").toString());
    return out;
}

void typeInto(QQuickItem *field, const QString &text)
{
    field->forceActiveFocus();
    for (const QChar c : text)
        QTest::keyClick(field->window(), c.toLatin1() ? c.toLatin1() : ' ');
}

QString lastSnack(QQuickItem *page)
{
    QQuickItem *snackText = find(page, "snackText");
    return snackText ? snackText->property("text").toString() : QString();
}

} // namespace

class TstCallExtrasGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void chatPanel()
    {
        GuiCall call;
        QVERIFY(connected(call));
        QQuickItem *page = call.page;
        click(find(page, "chatButton"));
        QQuickItem *panel = find(page, "chatPanel");
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(find(page, "chatEmpty")->isVisible());

        // Typing and Enter send; the field empties.
        typeInto(find(page, "chatInput"), QStringLiteral("  Hallo allemaal "));
        QTest::keyClick(call.window, Qt::Key_Return);
        QTRY_COMPARE(texts(page, "chatText"), QStringList{"Hallo allemaal"});
        QCOMPARE(find(page, "chatInput")->property("text").toString(), QString());
        QVERIFY(!find(page, "chatEmpty")->isVisible());
        // An empty field sends nothing.
        click(find(page, "chatSend"));
        QCOMPARE(call.state()->chat().size(), 1);

        // From Anna: a file, a remote-help request and a text that looks like markup.
        FakeParticipant *anna = call.f.room()->addRemote("anna-id", "Anna de Vries");
        call.f.room()->deliver(R"({"t":"file","n":"Anna de Vries","fn":"Kwartaalcijfers Q3.xlsx","sz":1536000,"id":"f1","iv":"AAAAAAAAAAAAAAAA"})", anna);
        call.f.room()->deliver(R"({"t":"remote","n":"Anna de Vries","m":"123 456 789 · code 4k7p"})", anna);
        call.f.room()->deliver(R"({"t":"chat","n":"Anna de Vries","m":"<b>Zie</b> <a href='https://x.example'>link</a>"})", anna);
        call.f.room()->deliver(R"({"t":"file","n":"Bo"})", anna); // no fn, no sz
        // A name that reads backwards and a negative size.
        call.f.room()->deliver("{\"t\":\"file\",\"n\":\"Anna de Vries\",\"fn\":\"factuur\u202Efdp.exe\",\"sz\":-1}", anna);
        QTRY_COMPARE(texts(page, "chatFileName").size(), 3);
        QCOMPARE(texts(page, "chatFileName"), (QStringList{"📄 Kwartaalcijfers Q3.xlsx", "📄 bestand", "📄 factuur_fdp.exe"}));
        QCOMPARE(texts(page, "chatFileSize"),
                 (QStringList{"1.5 MB · 🔒 versleuteld", "0 B · 🔒 versleuteld", "0 B · 🔒 versleuteld"}));
        // "Bo" is Anna in the room: her room name follows, dimmed; nobody else's entry has one.
        QCOMPARE(texts(page, "chatAuthorNote"), QStringList{"(Anna de Vries)"});
        QCOMPARE(texts(page, "chatRemoteCode"), QStringList{"123 456 789 · code 4k7p"});
        QCOMPARE(texts(page, "chatAuthor").first(), QStringLiteral("Anna de Vries"));
        QCOMPARE(call.state()->unread(), 0); // the panel is open
        for (QQuickItem *label : visibleNamed(page, "chatText"))
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(texts(page, "chatText").contains("<b>Zie</b> <a href='https://x.example'>link</a>"));

        // The newest entry is in view once the next frame is drawn.
        QQuickItem *list = find(page, "chatList");
        QTRY_VERIFY(list->property("atYEnd").toBool());

        click(visibleNamed(page, "chatRemoteCopy").first());
        QCOMPARE(call.f.env.clipboard.texts, QStringList{"123 456 789 · code 4k7p"});
        click(visibleNamed(page, "chatRemoteHelper").first());
        QCOMPARE(call.f.env.launcher.opened.last(), QUrl("https://meet.example/hulp/Orvalo-Hulp.zip"));

        screenshot(call.window, QStringLiteral("chat-panel"), 400);

        // "Downloaden" hands the entry's file message to the download.
        click(visibleNamed(page, "chatDownload").last());
        QTRY_COMPARE(lastSnack(page), QStringLiteral("Downloaden…"));

        // A tap inside the panel keeps it; a tap on the dimmed area above closes it.
        QQuickItem *sheet = find(page, "chatSheet");
        QTest::mouseClick(call.window, Qt::LeftButton, {}, sheet->mapToScene(QPointF(sheet->width() / 2, 20)).toPoint());
        QVERIFY(call.state()->chatOpen());
        QTest::mouseClick(call.window, Qt::LeftButton, {}, panel->mapToScene(QPointF(panel->width() / 2, 10)).toPoint());
        QTRY_VERIFY(!call.state()->chatOpen());
        QVERIFY(!panel->isVisible());
    }

    // A flood is let into the list in batches: every message still shows, in order, and the
    // list ends at the newest once the last batch is in.
    void aFloodOfMessagesShowsInOrderAtTheEnd()
    {
        GuiCall call;
        QVERIFY(connected(call));
        call.state()->openChat();
        QQuickItem *list = find(call.page, "chatList");
        QTRY_VERIFY(find(call.page, "chatPanel")->isVisible());
        FakeParticipant *anna = call.f.room()->addRemote("anna-id", "Anna");
        constexpr int kFlood = 40;
        for (int i = 0; i < kFlood; ++i)
            call.f.room()->deliver(QStringLiteral(R"({"t":"chat","n":"Anna","m":"m%1"})").arg(i).toUtf8(), anna);
        QTRY_COMPARE(list->property("count").toInt(), kFlood);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        // The rows in view, top to bottom (the list keeps rows out of view too, and reused rows
        // are not in row order among its children).
        QList<QQuickItem *> rows = visibleNamed(list, QStringLiteral("chatText"));
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        rows.removeIf([&](QQuickItem *row) { return !view.intersects(row->mapRectToScene(row->boundingRect())); });
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QVERIFY(rows.size() > 1);
        QCOMPARE(rows.last()->property("text").toString(), QStringLiteral("m%1").arg(kFlood - 1));
        for (qsizetype i = 1; i < rows.size(); ++i)
            QCOMPARE(rows[i]->property("text").toString().mid(1).toInt(),
                     rows[i - 1]->property("text").toString().mid(1).toInt() + 1);
        QCOMPARE(call.state()->unread(), 0);
    }

    void remoteHelpSheet()
    {
        GuiCall call;
        QVERIFY(connected(call));
        QQuickItem *page = call.page;
        click(find(page, "helpButton"));
        QObject *sheet = page->findChild<QObject *>("remoteHelpSheet");
        QTRY_VERIFY(sheet->property("opened").toBool());
        screenshot(call.window, QStringLiteral("remote-help-sheet"), 400);

        click(find(call.window, "helpWindows"));
        click(find(call.window, "helpMac"));
        QCOMPARE(call.f.env.launcher.opened, (QList<QUrl>{QUrl("https://meet.example/hulp/Orvalo-Hulp.zip"),
                                                          QUrl("https://meet.example/hulp/Orvalo-Hulp-Mac.zip")}));

        typeInto(find(call.window, "remoteCodeField"), QStringLiteral("   "));
        click(find(call.window, "remoteCodeShare"));
        QTRY_COMPARE(lastSnack(page), QStringLiteral("Vul je ID + code in."));
        QVERIFY(sheet->property("opened").toBool());

        typeInto(find(call.window, "remoteCodeField"), QStringLiteral("ID 123 code 9"));
        click(find(call.window, "remoteCodeShare"));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QVERIFY(call.state()->chatOpen());
        QTRY_COMPARE(texts(page, "chatRemoteCode"), QStringList{"ID 123 code 9"}); // spaces around are trimmed

        call.state()->setChatOpen(false);
        click(find(page, "helpButton"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(find(call.window, "remoteCodeField")->property("text").toString(), QString());
    }

    void inviteSheet_data()
    {
        QTest::addColumn<QString>("inviteCode");
        QTest::newRow("encrypted meeting") << "";
        QTest::newRow("meeting code") << "AB12-CD34";
    }
    void inviteSheet()
    {
        QFETCH(QString, inviteCode);
        GuiCall call(QStringLiteral("https://meet.example/meet?code=AB12-CD34"), false, {{"inviteCode", inviteCode}});
        QVERIFY(connected(call));
        QQuickItem *page = call.page;
        click(find(page, "inviteButton"));
        QObject *sheet = page->findChild<QObject *>("inviteSheet");
        QTRY_VERIFY(sheet->property("opened").toBool());
        QQuickItem *code = find(call.window, "inviteCodeLine");
        QCOMPARE(code->isVisible(), !inviteCode.isEmpty());
        if (!inviteCode.isEmpty()) {
            QCOMPARE(code->property("text").toString(), "Code: " + inviteCode);
            screenshot(call.window, QStringLiteral("invite-sheet"), 400);
        }
        click(find(call.window, "inviteCopy"));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(call.f.env.clipboard.texts, QStringList{"https://meet.example/meet?code=AB12-CD34"});
        QTRY_COMPARE(lastSnack(page), QStringLiteral("Link gekopieerd."));

        click(find(page, "inviteButton"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        click(find(call.window, "inviteMail"));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(call.f.env.launcher.opened.last().scheme(), QStringLiteral("mailto"));
    }

    void sharePickerAndBanner()
    {
        GuiCall call;
        QVERIFY(connected(call));
        ScriptedCaptureSources capture;
        capture.sources = {{"screen:0", "HDMI-1", CaptureSource::Kind::Screen},
                           {"window:4194311", "Begroting 2026 — LibreOffice Calc", CaptureSource::Kind::Window},
                           {"window:4194400", "", CaptureSource::Kind::Window}};
        call.f.env.services.captureSources = &capture;
        QQuickItem *page = call.page;

        click(find(page, "screenButton"));
        QObject *picker = page->findChild<QObject *>("sharePicker");
        QTRY_VERIFY(picker->property("opened").toBool());
        QQuickItem *pickerList = find(call.window, "sharePickerList");
        QTRY_COMPARE(pickerList->property("count").toInt(), 3);
        QStringList labels;
        for (int i = 0; i < 3; ++i)
            labels.append(find(call.window, qPrintable(QStringLiteral("shareSource_%1").arg(i)))->property("text").toString());
        QCOMPARE(labels, (QStringList{"Hele scherm", "Begroting 2026 — LibreOffice Calc", "Venster"}));
        screenshot(call.window, QStringLiteral("share-picker"), 400);

        click(find(call.window, "shareSource_1"));
        QTRY_VERIFY(call.state()->sharing());
        QTRY_VERIFY(!picker->property("visible").toBool());
        QVERIFY(call.f.journal.contains("create screen track window:4194311"));
        QQuickItem *banner = find(page, "shareBanner");
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(find(page, "shareBannerText")->property("text").toString(), QStringLiteral("Je deelt je scherm"));
        QCOMPARE(call.f.env.shareOverlay.invoked, QStringList{"show"});
        screenshot(call.window, QStringLiteral("share-banner"), 400);

        click(find(page, "shareBannerStop"));
        QTRY_VERIFY(!call.state()->sharing());
        QTRY_VERIFY(!banner->isVisible());
        QCOMPARE(call.f.env.shareOverlay.invoked, (QStringList{"show", "hide"}));
    }
};

QTEST_MAIN(TstCallExtrasGui)
#include "tst_call_extras_gui.moc"
