// The hub as a user drives it, through the real QML, against the reference backend:
// create and share, join and come back, schedule with the pickers, the dialogs.
#include "backend_process.h"
#include "hub_fixture.h"
#include "qml_test_app.h"
#include "test_services.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QWheelEvent>

using namespace kv;
using namespace kv::test;

namespace {
// Stored before every test, so that creating a meeting does not stop at the password dialog.
const QString kPassword = QStringLiteral("host-geheim");
// Waits that include a round trip to the backend, generous for a busy machine.
constexpr int kNet = 15000;
} // namespace

class TstHubGui : public QObject {
    Q_OBJECT

    BackendProcess backend;
    std::unique_ptr<TestServices> t;
    std::unique_ptr<QmlApp> app;
    // Shared by all tests, as init hands out only its address and does not empty it. A link left
    // in the queue would still be there for the next test.
    QueuedDeepLinks links;
    QStringList messages; // every message the hub showed, for failure reports

    // Searches the visual tree too: a picker's days belong to the overlay, not to the page.
    static QQuickItem *byName(QQuickItem *root, const QString &name)
    {
        if (root->objectName() == name)
            return root;
        // Depth first, so of several items with the same name the first one met wins.
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = byName(child, name))
                return found;
        }
        return nullptr;
    }
    // Tries the app's own lookup first. When that finds nothing, or an object that is no visual
    // item, the search goes through everything under the window's content item. Null means neither
    // knows the name, which the tests use to see that a dialog is gone.
    QQuickItem *item(const QString &name) const
    {
        if (auto *i = qobject_cast<QQuickItem *>(app->find(name)))
            return i;
        return byName(app->window->contentItem(), name);
    }
    // Looked up anew on every call, because the app, and the hub with it, is replaced between
    // tests and once within updateDialogAtStart. Null until the hub page exists.
    MeetingHubState *hub() const
    {
        auto *page = app->find(QStringLiteral("meetingHubScreen"));
        return page ? page->property("hubState").value<MeetingHubState *>() : nullptr;
    }
    // The text on display at this moment. It can lag behind the messages list, which records each
    // request as it is made, since messages are shown one after another.
    QString snack() const { return app->find(QStringLiteral("snackText"))->property("text").toString(); }
    // A missing item counts as not visible, so a negated check passes both for hidden items and
    // for ones not created.
    bool visibleItem(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    // A real click in the middle of the item; the item must be on screen.
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        // A failed check here returns from click only; the calling test is marked as failed but
        // goes on with its next line.
        QVERIFY2(i, qPrintable(name));
        QTRY_VERIFY2(i->isVisible() && i->isEnabled(), qPrintable(name));
        // Layouts settle a frame or more after a change (later still on a busy machine): click
        // only once the item has stopped moving, or the click lands where it used to be.
        QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        // Wants three equal readings in a row, 10 ms apart; any movement starts the count again.
        // Positions A, A, B, B, B, B count 1, 0, 1, 2, 3 after the first. After 100 tries, about a
        // second, the last position is used anyway.
        for (int settled = 0, tries = 0; settled < 3 && tries < 100; ++tries) {
            QTest::qWait(10);
            const QPointF now = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
            settled = (now == centre) ? settled + 1 : 0;
            centre = now;
        }
        // Scene coordinates start at the window's top left corner. A centre outside the window
        // would send the click to nothing, so it is reported with its position instead.
        QVERIFY2(QRectF(QPointF(0, 0), app->window->size()).contains(centre),
                 qPrintable(QStringLiteral("%1 is off screen at %2,%3 in %4x%5").arg(name).arg(centre.x()).arg(centre.y())
                                .arg(app->window->width()).arg(app->window->height())));
        QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void clickAndType(const QString &field, const QString &text)
    {
        click(field);
        // Keys go to whichever item has the focus, so typing any earlier could lose the first
        // letters.
        QTRY_VERIFY(item(field)->hasActiveFocus());
        typeText(app->window, text);
    }
    // Leaves the call without using the call page's own controls: pop() is evaluated on the stack
    // in its own QML context. The page goes later, so callers wait for what they expect
    // afterwards.
    void popCallPage()
    {
        QObject *stack = app->find(QStringLiteral("rootStack"));
        QQmlExpression pop(qmlContext(stack), stack, QStringLiteral("pop()"));
        pop.evaluate();
        QVERIFY(!pop.hasError());
    }

private slots:
    void initTestCase()
    {
        BackendProcess::Options options;
        // Version 0 offers no update, which keeps the update dialog from covering the hub.
        // updateDialogAtStart raises the number to get that dialog.
        options.manifest = QJsonObject{{"version", 0}};
        QVERIFY2(backend.start(options), backend.log().constData());
    }

    void init()
    {
        t = std::make_unique<TestServices>();
        t->services.config = backend.config();
        t->services.deepLinks = &links;
        // The stored values must be in place before QmlApp is made, because the hub reads the name
        // as it starts.
        t->settings.values.insert("display_name", "Anne");
        t->settings.values.insert("host_secret", kPassword);
        app = std::make_unique<QmlApp>();
        QVERIFY(app->window);
        // Tall enough for the hub's sections to be on screen together; click refuses an item
        // outside the window.
        app->window->resize(app->window->width(), 1250);
        QTRY_VERIFY(hub());
        messages.clear();
        connect(hub(), &ScreenState::snackRequested, this, [this](const QString &m) { messages << m; });
        // The name is "gast" until the stored one has been read, so this also waits for that part
        // of the start.
        QTRY_COMPARE(hub()->name(), QStringLiteral("Anne"));
    }
    void cleanup()
    {
        // The app goes first, because the hub in it uses the services until its end.
        app.reset();
        t.reset();
    }

    // The app bar and both main buttons show in the brand colour on any renderer: their
    // Material shadow is a layer, which the software renderer drew as nothing at all.
    void barAndButtonsShowTheBrandColour()
    {
        const QColor brand(0x2980B9);
        // Each point in the window's latest picture: with shaders, the layer's texture may come
        // a frame after the window first shows.
        const auto colourAt = [&](QPointF scenePoint) {
            const QImage shot = app->window->grabWindow();
            return shot.pixelColor((scenePoint * shot.devicePixelRatio()).toPoint());
        };
        const auto near = [&](QPointF scenePoint) {
            const QColor c = colourAt(scenePoint);
            return qAbs(c.red() - brand.red()) <= 8 && qAbs(c.green() - brand.green()) <= 8
                   && qAbs(c.blue() - brand.blue()) <= 8;
        };
        // The bar's left end, above its title.
        QTRY_VERIFY2(near(QPointF(4, 4)), qPrintable(colourAt(QPointF(4, 4)).name()));
        for (const char *name : {"createButton", "joinButton"}) {
            QQuickItem *button = item(QString::fromLatin1(name));
            QVERIFY2(button, name);
            // Clear of its icon and label, inside its background (the button has insets).
            const QPointF point = button->mapToScene(QPointF(12, button->height() / 2));
            QTRY_VERIFY2(near(point), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), colourAt(point).name())));
        }
    }

    void createShareJoinAndComeBack()
    {
        QCOMPARE(item("nameButton")->property("tip").toString(), QStringLiteral("Naam wijzigen (Anne)"));
        QCOMPARE(item("createButton")->property("text").toString(), QStringLiteral("Vergadering aanmaken"));
        QCOMPARE(item("joinButton")->property("text").toString(), QStringLiteral("Deelnemen"));
        QVERIFY(!visibleItem("resultPanel"));
        QVERIFY(!visibleItem("dateButton"));
        QTRY_COMPARE(item("versionButton")->property("text").toString(),
                     "Versie " + hub()->version() + " — controleer op updates");
        app->screenshot("hub-empty");

        clickAndType("titleField", "Overleg");
        click("createButton");
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("resultPanel"), kNet);
        QCOMPARE(hub()->title(), QStringLiteral("Overleg"));
        QVERIFY(visibleItem("hostLinkSection"));
        // A meeting without a start has nothing to put in a calendar; scheduleWithThePickers
        // checks the opposite case.
        QVERIFY(!visibleItem("calendarButton"));
        QCOMPARE(item("joinCreatedButton")->property("text").toString(), QStringLiteral("Nu deelnemen"));
        app->screenshot("hub-result-now");

        click("copyLinkButton");
        // Comparing the whole list also proves that one click copies exactly once.
        QCOMPARE(t->clipboard.texts, QStringList{hub()->joinUrl()});
        QTRY_COMPARE(snack(), QStringLiteral("Link gekopieerd."));
        click("copyHostLinkButton");
        QCOMPARE(t->clipboard.texts.last(), hub()->hostUrl());

        // Kept now, because the hub clears its created meeting once the user returns from the
        // call.
        const QString code = hub()->code();
        const QString key = hub()->e2eeKey();
        click("joinCreatedButton");
        // Joining takes a round trip to the backend before the page appears. The failure text
        // gathers page, messages and the end of the backend's log, as a timeout alone would not
        // tell which step got stuck.
        QTRY_VERIFY2_WITH_TIMEOUT(app->currentPage() && app->currentPage()->objectName() == QStringLiteral("livekitCallScreen"),
                                  qPrintable(QStringLiteral("page %1, joining %2, messages %3, depth %4, backend log:\n%5")
                                                 .arg(app->currentPage() ? app->currentPage()->objectName() : "-")
                                                 .arg(hub()->joining()).arg(messages.join(" | "))
                                                 .arg(app->find("rootStack")->property("depth").toInt())
                                                 .arg(QString::fromUtf8(backend.log().right(1500)))),
                                  kNet);
        QQuickItem *call = app->currentPage();
        QCOMPARE(call->property("roomName").toString(), "meet-" + code);
        QCOMPARE(call->property("title").toString(), QStringLiteral("Overleg"));
        QVERIFY(!call->property("token").toString().isEmpty());
        QCOMPARE(call->property("e2eeKey").toString(), key);
        // The key stands after the #, in the fragment, which HTTP clients do not send to a server;
        // only the code travels in the query.
        QCOMPARE(call->property("joinUrl").toString(), backend.baseUrl() + "/meet?code=" + code + "#k=" + key);
        QCOMPARE(call->property("inviteCode").toString(), QString());

        popCallPage();
        // The call page must be destroyed, not merely covered or hidden, and a depth of 1 then
        // leaves just the hub on the stack.
        QTRY_VERIFY(!app->find("livekitCallScreen"));
        QCOMPARE(app->find(QStringLiteral("rootStack"))->property("depth").toInt(), 1);
        QTRY_VERIFY(!visibleItem("resultPanel"));
        QCOMPARE(item("titleField")->property("text").toString(), QString());
        QCOMPARE(hub()->code(), QString());
    }

    void joinCardRefusesAndEnterSubmits()
    {
        click("joinButton");
        QTRY_COMPARE(snack(), QStringLiteral("Vul een vergadercode of uitnodigingslink in."));
        clickAndType("codeField", "zzzz-0000");
        // Return in the field has to submit just as the button does; no click follows.
        QTest::keyClick(app->window, Qt::Key_Return);
        QTRY_COMPARE(hub()->codeField(), QStringLiteral("zzzz-0000"));
        // Messages wait their turn: the refusal follows the first one.
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Deze vergadercode bestaat niet."), kNet);
        // A refused code stays in the field so the user can correct it, and the button works again
        // for the next try.
        QCOMPARE(item("codeField")->property("text").toString(), QStringLiteral("zzzz-0000"));
        QVERIFY(item("joinButton")->isEnabled());
    }

    void pendingLinkJoinsOnReturnToTheForeground()
    {
        click("createButton");
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("resultPanel"), kNet);
        // The link of the meeting just created is used, so the backend knows its code. Queuing it
        // does nothing by itself; the hub looks at the queue on resume.
        links.links << hub()->joinUrl();
        links.resume();
        QTRY_VERIFY_WITH_TIMEOUT(app->currentPage() && app->currentPage()->objectName() == QStringLiteral("livekitCallScreen"), kNet);
        // The key the call received must match the one the hub made at creation, or the two sides
        // could not decrypt each other.
        QCOMPARE(app->currentPage()->property("e2eeKey").toString(), hub()->e2eeKey());
        popCallPage();
        QTRY_VERIFY(!visibleItem("resultPanel"));
        // The link's code passes through this field while joining, and must not be left there
        // after the call.
        QCOMPARE(item("codeField")->property("text").toString(), QString());
    }

    void scheduleWithThePickers()
    {
        click("scheduleSwitch");
        QTRY_VERIFY(visibleItem("dateButton"));
        QCOMPARE(item("dateButton")->property("text").toString(), QStringLiteral("Datum"));
        QCOMPARE(item("timeButton")->property("text").toString(), QStringLiteral("Tijd"));
        QVERIFY(visibleItem("durationBox"));
        QCOMPARE(item("durationBox")->property("currentText").toString(), QStringLiteral("1 uur"));
        app->screenshot("hub-scheduling");

        // Date: two days from now, in a Dutch month grid that offers nothing before yesterday.
        click("dateButton");
        const QDate today = QDate::currentDate();
        // Two days ahead keeps 09:05 well in the future at any hour the test runs: even just
        // before midnight it is still 33 hours away, so the join button is sure to be closed
        // below.
        const QDate target = today.addDays(2);
        QTRY_VERIFY(item("monthGrid") && item("monthGrid")->isVisible());
        QCOMPARE(item("monthTitle")->property("text").toString(),
                 QLocale(QLocale::Dutch).standaloneMonthName(today.month()) + " " + QString::number(today.year()));
        const QString dayName = "day-" + target.toString(Qt::ISODate);
        // The picker opens on the current month. On 30 April the target is 2 May, so the grid has
        // to turn a page first.
        if (target.month() != today.month())
            click("nextMonth");
        QTRY_VERIFY(item(dayName));
        app->screenshot("hub-date-picker");
        const QString tooEarly = "day-" + today.addDays(-2).toString(Qt::ISODate);
        // Yesterday is the first day on offer, so two days ago is the nearest one refused. Early
        // in a month, or after turning the page, the grid may not contain that day at all, hence
        // the guard.
        if (item(tooEarly))
            QVERIFY(!item(tooEarly)->isEnabled());
        click(dayName);
        click("dialogAccept");
        QTRY_VERIFY(!item("monthGrid"));
        QCOMPARE(hub()->when()->date(), target);
        QCOMPARE(item("dateButton")->property("text").toString(), hub()->_fmtDate(*hub()->when()));

        // Time: 09:05 on the wheels.
        click("timeButton");
        QTRY_VERIFY(item("hourBox"));
        // The values are set directly, which leaves out the turning of the wheels; accepting them
        // still goes through the dialog's button.
        item("hourBox")->setProperty("value", 9);
        item("minuteBox")->setProperty("value", 5);
        app->screenshot("hub-time-picker");
        click("dialogAccept");
        QTRY_COMPARE(item("timeButton")->property("text").toString(), QStringLiteral("09:05"));
        QTRY_VERIFY(!item("hourBox")); // closed and gone: the page takes clicks again

        // Duration by keyboard: one step down from 1 uur.
        item("durationBox")->forceActiveFocus();
        QTest::keyClick(app->window, Qt::Key_Down);
        // Down moves to the next entry in the list, which is the longer one: from 60 to 90
        // minutes.
        QTRY_COMPARE(hub()->durationMin(), 90);

        clickAndType("titleField", "Jaarrekening");
        click("createButton");
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("resultPanel"), kNet);
        QVERIFY(visibleItem("calendarButton"));
        const QDateTime start(target, QTime(9, 5));
        QCOMPARE(item("createdWhen")->property("text").toString(), hub()->_fmtWhen(start) + " · 1 u 30 min");
        // The join window opens half an hour before the start: 09:05 less 30 minutes is 08:35.
        // Until then the button shows that time and stays disabled.
        QCOMPARE(item("joinCreatedButton")->property("text").toString(), QStringLiteral("Open vanaf 08:35"));
        QVERIFY(!item("joinCreatedButton")->isEnabled());
        app->screenshot("hub-result-scheduled");

        // Off again: the choices are hidden, not forgotten.
        click("scheduleSwitch");
        QTRY_VERIFY(!visibleItem("dateButton"));
        click("scheduleSwitch");
        QTRY_COMPARE(item("timeButton")->property("text").toString(), QStringLiteral("09:05"));
        QCOMPARE(item("durationBox")->property("currentText").toString(), QStringLiteral("1 u 30 min"));
    }

    void nameAndPasswordDialogs()
    {
        click("nameButton");
        QTRY_VERIFY(item("nameDialogField"));
        QCOMPARE(item("nameDialogField")->property("text").toString(), QStringLiteral("Anne"));
        QTRY_VERIFY(item("nameDialogField")->hasActiveFocus());
        // The field opens with the current name in it; without emptying it the typed text would be
        // added to "Anne".
        item("nameDialogField")->setProperty("text", QString());
        typeText(app->window, "  Bea Jansen ");
        app->screenshot("name-dialog");
        QTest::keyClick(app->window, Qt::Key_Return);
        // The blanks around the typed name are trimmed, and the same trimmed text must reach the
        // hub, the button's tip and the settings.
        QTRY_COMPARE(hub()->name(), QStringLiteral("Bea Jansen"));
        QCOMPARE(item("nameButton")->property("tip").toString(), QStringLiteral("Naam wijzigen (Bea Jansen)"));
        QCOMPARE(t->settings.values.value("display_name"), QStringLiteral("Bea Jansen"));
        QTRY_VERIFY(!item("nameDialogField"));

        // The key button asks even though a password is known; the field is masked.
        click("hostPasswordButton");
        QTRY_VERIFY(item("hostSecretField"));
        QCOMPARE(item("hostSecretField")->property("echoMode").toInt(), 2); // TextInput.Password
        QTRY_VERIFY(item("hostSecretField")->hasActiveFocus());
        typeText(app->window, "nieuw");
        app->screenshot("host-password-dialog");
        QTest::keyClick(app->window, Qt::Key_Escape);
        QTRY_VERIFY(!item("hostSecretField"));
        // Escape drops what was typed: the store still holds the old password, not "nieuw".
        QCOMPARE(t->settings.values.value("host_secret"), kPassword);
    }

    // A tool bar button reached by the keyboard shows its tip (as when hovered, which the
    // offscreen platform does not report): the style's tool tip, made when it first shows.
    void toolBarButtonsShowTheirTips()
    {
        QQuickItem *button = item("nameButton");
        QVERIFY(button);
        button->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->property("visualFocus").toBool());
        QQmlExpression tip(qmlContext(button), button, QStringLiteral("ToolTip.toolTip.visible ? ToolTip.toolTip.text : ''"));
        QTRY_COMPARE(tip.evaluate().toString(), QStringLiteral("Naam wijzigen (Anne)"));
        QVERIFY(!tip.hasError());
    }

    // In a window too short for the hub, the wheel brings its last control into view.
    void aShortWindowScrollsToTheEnd()
    {
        app->window->resize(app->window->width(), 400);
        QQuickItem *version = item(QStringLiteral("versionButton"));
        QVERIFY(version);
        const auto centreY = [&] { return version->mapToScene(QPointF(0, version->height() / 2)).y(); };
        QTRY_VERIFY(centreY() > app->window->height());
        const QPointF over(app->window->width() / 2.0, app->window->height() / 2.0);
        QElapsedTimer clock;
        clock.start();
        for (int turn = 0; turn < 40 && centreY() > app->window->height() - version->height(); ++turn) {
            QWheelEvent wheel(over, app->window->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(ulong(clock.elapsed()) + 1000); // a flick's speed comes from these
            QCoreApplication::sendEvent(app->window, &wheel);
            QTest::qWait(30);
        }
        QTRY_VERIFY(centreY() < app->window->height() - version->height() / 2);
    }

    void updateDialogAtStart()
    {
        // The app from init has already made its one automatic check, against version 0. A new app
        // is needed to check again, and the manifest must change before it starts.
        app.reset();
        backend.setManifest(QJsonObject{{"version", 999}, {"versionName", "9.9.9"},
                                        {"exe_url", "https://dl.example/setup.exe"}, {"notes", "Beter beeld."}});
        // The services stay the same, so the launcher below belongs to this app too. The messages
        // list does not follow the new hub, which is why the snack text is read from the screen.
        app = std::make_unique<QmlApp>();
        app->window->resize(app->window->width(), 1250);
        QTRY_VERIFY_WITH_TIMEOUT(app->find("updateDialog"), kNet);
        QTRY_COMPARE(item("dialogTitle")->property("text").toString(), QStringLiteral("Update beschikbaar (9.9.9)"));
        QCOMPARE(item("updateNotes")->property("text").toString(), QStringLiteral("Beter beeld."));
        app->screenshot("update-dialog");
        click("dialogAccept");
        // Accepting hands the manifest's exe_url to the launcher, which here records the address
        // so the test can compare it.
        QTRY_COMPARE(t->launcher.opened, QList<QUrl>{QUrl("https://dl.example/setup.exe")});
        QTRY_COMPARE(snack(), QStringLiteral("De installer wordt gedownload — voer hem uit om te updaten."));
        // The backend outlives this test, so the manifest goes back to offering no update.
        backend.setManifest(QJsonObject{{"version", 0}});
    }
};

// Clicks, focus and screenshots need a GUI application with a window, unlike the plain date tests.
QTEST_MAIN(TstHubGui)
#include "tst_hub_gui.moc"
