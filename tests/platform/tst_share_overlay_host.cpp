// Our host's overlay bar: shown and hidden by the application, its stop button calls back.
#include "platform/share_overlay_host.h"

#include <QQuickItem>
#include <QScreen>
#include <QTest>

using namespace kv;

// The tests drive ShareOverlayHost by method names, "show" and "hide", and look at the window it
// makes. Calls go the other way through the handler, which gets "onStop" when the stop button is
// clicked. The window is made at the first "show" and kept after "hide", so the pointer taken
// early in a test stays good for its later steps.
class TestShareOverlayHost : public QObject {
    Q_OBJECT
private slots:
    void showStopHide()
    {
        ShareOverlayHost host;
        QStringList calls;
        host.setHandler([&](const QString &method) { calls.append(method); });

        QVERIFY(!host.window());
        host.invoke(QStringLiteral("show"));
        QQuickWindow *bar = host.window();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(bar->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(bar->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        // At the top edge of the screen, centred.
        const QRect area = bar->screen()->availableGeometry();
        QCOMPARE(bar->y(), area.y());
        // Whole-number halves can differ by one: on a screen 800 wide center() gives 399, while a
        // bar of 300 at x = 250 has its middle at 400.
        QVERIFY(qAbs(bar->x() + bar->width() / 2 - area.center().x()) <= 1);
        auto *text = bar->findChild<QQuickItem *>(QStringLiteral("shareOverlayText"));
        QVERIFY(text);
        QVERIFY(text->property("text").toString().contains(QStringLiteral("gedeeld")));

        auto *stop = bar->findChild<QQuickItem *>(QStringLiteral("shareOverlayStop"));
        QVERIFY(stop);
        // The click below needs a window that is really on screen, so exposure is waited for
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        // A picture of the bar (under Xvfb with the xcb platform).
        if (const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR"); !dir.isEmpty())
            bar->grabWindow().save(dir + QStringLiteral("/share-overlay-bar.png"));
        // The button's centre is in its own coordinates; mapToScene() turns it into a position in
        // the window, which mouseClick() expects.
        QTest::mouseClick(bar, Qt::LeftButton, {}, stop->mapToScene(stop->boundingRect().center()).toPoint());
        // Comparing the whole list also proves that "show" did not reach the handler.
        QCOMPARE(calls, QStringList{QStringLiteral("onStop")});

        host.invoke(QStringLiteral("hide"));
        QVERIFY(!bar->isVisible());
        // An unknown method name is ignored and leaves the bar as it was.
        host.invoke(QStringLiteral("unknown"));
        QVERIFY(!bar->isVisible());
        host.invoke(QStringLiteral("show"));
        QCOMPARE(host.window(), bar); // one bar, reused
        QVERIFY(bar->isVisible());
    }

    void hideBeforeShowAndStopWithoutHandler()
    {
        ShareOverlayHost host;
        host.invoke(QStringLiteral("hide"));
        QVERIFY(!host.window());
        host.invoke(QStringLiteral("show"));
        QVERIFY(QMetaObject::invokeMethod(host.window(), "stopRequested")); // nobody listens: nothing happens
        // The bar stays up after a stop request: hiding it is left to a later "hide".
        QVERIFY(host.window()->isVisible());
    }
};

QTEST_MAIN(TestShareOverlayHost)
#include "tst_share_overlay_host.moc"
