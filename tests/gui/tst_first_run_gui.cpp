// The first start as a user sees it, driving the real QML: spinner, welcome screen, hub.
#include "qml_test_app.h"
#include "test_services.h"

#include <QQuickItem>
#include <QTest>

using kv::test::QmlApp;

// Drives the real QML window against test services, once with an empty settings store and once
// with a name already in it. The services object is made and set up before the app in both tests,
// so the start already sees the delay and the values. Pages are looked up by object name, and
// waiting checks let the event loop run until the delayed store has answered.
class TestFirstRunGui : public QObject {
    Q_OBJECT
private slots:
    void firstStartAsksForTheNameAndReplacesTheRouteWithTheHub()
    {
        kv::test::TestServices t;
        // The delay has to outlast the spinner checks below, which run without waiting. Taking
        // screenshots slows them down, hence 1500 ms instead of 100 when a screenshot folder is
        // set.
        t.settings.delayMs = qEnvironmentVariableIsSet("KV_SCREENSHOT_DIR") ? 1500 : 100;
        QmlApp app;
        QVERIFY(app.window);
        QCOMPARE(app.window->title(), QStringLiteral("Kessmar Vergaderen"));

        // Until the store answers only the spinner shows.
        auto *spinner = app.find(QStringLiteral("gateSpinner"));
        QVERIFY(spinner);
        QVERIFY(spinner->property("visible").toBool());
        QVERIFY(!app.find(QStringLiteral("welcomeScreen")));
        app.screenshot(QStringLiteral("gate-spinner"));

        QTRY_VERIFY(app.find(QStringLiteral("welcomeScreen")));
        app.screenshot(QStringLiteral("welcome"));
        auto *field = qobject_cast<QQuickItem *>(app.find(QStringLiteral("nameField")));
        QVERIFY(field);
        // Keys are sent to the window, not to the field, so typing before the field has focus
        // would be lost.
        QTRY_VERIFY(field->hasActiveFocus());

        // A blank name is refused with a message; nothing is stored.
        kv::test::typeText(app.window, QStringLiteral("   "));
        QTest::keyClick(app.window, Qt::Key_Return);
        auto *snack = app.find(QStringLiteral("snackText"));
        QVERIFY(snack);
        QTRY_COMPARE(snack->property("text").toString(), QStringLiteral("Vul je naam in om verder te gaan."));
        app.screenshot(QStringLiteral("welcome-blank-name"));
        QCOMPARE(t.settings.writes, 0);

        // Enter runs the same action as the button.
        kv::test::typeText(app.window, QStringLiteral("Anne  "));
        QTest::keyClick(app.window, Qt::Key_Return);
        auto *button = app.find(QStringLiteral("continueButton"));
        QVERIFY(button);
        // The busy text lasts only as long as the delayed write. The button is off meanwhile, but
        // the field stays enabled.
        QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Even geduld…"));
        QVERIFY(!button->property("enabled").toBool());
        QVERIFY(field->property("enabled").toBool());

        // The page may be null during the change of route, so it is tested before its name is
        // read.
        QTRY_VERIFY(app.currentPage() && app.currentPage()->objectName() == QStringLiteral("meetingHubScreen"));
        QCOMPARE(t.settings.values.value(QStringLiteral("display_name")), QStringLiteral("Anne"));
        // Replaced, not pushed: nothing to go back to.
        QCOMPARE(app.find(QStringLiteral("rootStack"))->property("depth").toInt(), 1);
        QTRY_VERIFY(!app.find(QStringLiteral("welcomeScreen")));
    }

    void nextStartSkipsTheWelcomeScreen()
    {
        kv::test::TestServices t;
        // Must come before the app is built, since the start decides on the stored name.
        t.settings.values.insert(QStringLiteral("display_name"), QStringLiteral("Anne"));
        t.settings.delayMs = 50;
        QmlApp app;
        QVERIFY(app.window);
        QTRY_VERIFY(app.find(QStringLiteral("meetingHubScreen")));
        QVERIFY(!app.find(QStringLiteral("welcomeScreen")));
        // On this path the spinner object still exists after the start; it is only hidden.
        QVERIFY(!app.find(QStringLiteral("gateSpinner"))->property("visible").toBool());
    }
};

QTEST_MAIN(TestFirstRunGui)
#include "tst_first_run_gui.moc"
