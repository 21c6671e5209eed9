// The connection banner and an unsent chat entry as the user sees them, through the real QML
// on a scripted room. With KV_SCREENSHOT_DIR set it saves a picture of each (run under Xvfb
// with the xcb platform to see Material backgrounds).
#include "call_gui.h"

#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;
using room::ConnectionState;

namespace {

QString textOf(QObject *root, const char *name)
{
    QQuickItem *item = find(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class TstCallConnectionGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void bannerAndRetry()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_VERIFY(call.f.room() && call.f.room()->camCalls.size() == 1);
        call.f.room()->addRemote(QStringLiteral("anna-id"), QStringLiteral("Anna"));
        call.state()->setReconnectGrace(std::chrono::milliseconds(50));
        QQuickItem *banner = find(call.page, "connectionBanner");
        QQuickItem *retry = find(call.page, "connectionBannerRetry");
        QVERIFY(banner && retry);
        QVERIFY(!banner->isVisible());

        call.f.room()->setConnectionState(ConnectionState::Reconnecting);
        QVERIFY(!banner->isVisible()); // not during the grace period
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(textOf(call.page, "connectionBannerText"), QStringLiteral("Verbinding herstellen…"));
        QVERIFY(!retry->isVisible());
        screenshot(call.window, QStringLiteral("connection-reconnecting"));

        call.f.room()->setConnectionState(ConnectionState::Lost);
        QCOMPARE(textOf(call.page, "connectionBannerText"), QStringLiteral("Verbinding verbroken"));
        QVERIFY(retry->isVisible());
        // At the top of the call area, across it.
        QCOMPARE(banner->mapToItem(find(call.page, "callOverlays"), QPointF(0, 0)), QPointF(0, 0));
        QCOMPARE(banner->width(), find(call.page, "callOverlays")->width());
        screenshot(call.window, QStringLiteral("connection-lost"));

        QPointer<FakeRoomClient> old = call.f.room();
        click(retry);
        QTRY_VERIFY(!old);
        QCOMPARE(call.f.rooms.rooms.size(), 2);
        QTRY_VERIFY(call.f.room()->camCalls.size() == 1);
        QTRY_VERIFY(!banner->isVisible());
    }

    void unsentChatIsMarked()
    {
        GuiCall call;
        QVERIFY(call.page);
        QTRY_VERIFY(call.f.room() && call.f.room()->camCalls.size() == 1);
        LivekitCallState *s = call.state();
        s->setProperty("chatInput", QStringLiteral("Komt dit aan?"));
        s->sendChat();
        call.f.room()->setConnectionState(ConnectionState::Reconnecting);
        s->setProperty("chatInput", QStringLiteral("En dit?"));
        s->sendChat();
        s->openChat();
        QTRY_COMPARE(visibleNamed(call.page, "chatText").size(), 2);
        QVERIFY(visibleNamed(call.page, "chatNotSent").isEmpty()); // waiting is not failed

        call.f.room()->setConnectionState(ConnectionState::Lost);
        QTRY_COMPARE(visibleNamed(call.page, "chatNotSent").size(), 1);
        QQuickItem *note = visibleNamed(call.page, "chatNotSent").first();
        QCOMPARE(note->property("text").toString(), QStringLiteral("Niet verzonden"));
        // Under the second message, not the first.
        const QList<QQuickItem *> texts = visibleNamed(call.page, "chatText");
        QCOMPARE(note->parentItem(), texts.last()->parentItem());
        screenshot(call.window, QStringLiteral("connection-chat-unsent"));
    }
};

QTEST_MAIN(TstCallConnectionGui)
#include "tst_call_connection_gui.moc"
