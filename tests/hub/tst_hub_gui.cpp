// The hub as a user drives it, through the real QML, against the reference backend:
// create and share, join and come back, schedule with the pickers, the dialogs.
#include "backend_process.h"
#include "hub_fixture.h"
#include "qml_test_app.h"
#include "test_services.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

using namespace kv;
using namespace kv::test;

namespace {
const QString kPassword = QStringLiteral("host-geheim");
} // namespace

class TstHubGui : public QObject {
    Q_OBJECT

    BackendProcess backend;
    std::unique_ptr<TestServices> t;
    std::unique_ptr<QmlApp> app;
    QueuedDeepLinks links;

    QQuickItem *item(const QString &name) const
    {
        auto *i = qobject_cast<QQuickItem *>(app->find(name));
        if (!i)
            qWarning() << "no item" << name;
        return i;
    }
    MeetingHubState *hub() const
    {
        auto *page = app->find(QStringLiteral("meetingHubScreen"));
        return page ? page->property("hubState").value<MeetingHubState *>() : nullptr;
    }
    QString snack() const { return app->find(QStringLiteral("snackText"))->property("text").toString(); }
    bool visibleItem(const QString &name) const
    {
        auto *i = qobject_cast<QQuickItem *>(app->find(name));
        return i && i->isVisible();
    }
    // A real click in the middle of the item; the item must be on screen.
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        QVERIFY2(i, qPrintable(name));
        QTRY_VERIFY2(i->isVisible() && i->isEnabled(), qPrintable(name));
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QVERIFY2(QRectF(QPointF(0, 0), app->window->size()).contains(centre), qPrintable(name + " is off screen"));
        QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void clickAndType(const QString &field, const QString &text)
    {
        click(field);
        QTRY_VERIFY(item(field)->hasActiveFocus());
        typeText(app->window, text);
    }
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
        options.manifest = QJsonObject{{"version", 0}};
        QVERIFY2(backend.start(options), backend.log().constData());
    }

    void init()
    {
        t = std::make_unique<TestServices>();
        t->services.config = backend.config();
        t->services.deepLinks = &links;
        t->settings.values.insert("display_name", "Anne");
        t->settings.values.insert("host_secret", kPassword);
        app = std::make_unique<QmlApp>();
        QVERIFY(app->window);
        app->window->resize(900, 1250);
        QTRY_VERIFY(hub());
        QTRY_COMPARE(hub()->name(), QStringLiteral("Anne"));
    }
    void cleanup()
    {
        app.reset();
        t.reset();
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
        QTRY_VERIFY(visibleItem("resultPanel"));
        QCOMPARE(hub()->title(), QStringLiteral("Overleg"));
        QVERIFY(visibleItem("hostLinkSection"));
        QVERIFY(!visibleItem("calendarButton"));
        QCOMPARE(item("joinCreatedButton")->property("text").toString(), QStringLiteral("Nu deelnemen"));
        app->screenshot("hub-result-now");

        click("copyLinkButton");
        QCOMPARE(t->clipboard.texts, QStringList{hub()->joinUrl()});
        QTRY_COMPARE(snack(), QStringLiteral("Link gekopieerd."));
        click("copyHostLinkButton");
        QCOMPARE(t->clipboard.texts.last(), hub()->hostUrl());

        const QString code = hub()->code();
        const QString key = hub()->e2eeKey();
        click("joinCreatedButton");
        QTRY_VERIFY(app->currentPage() && app->currentPage()->objectName() == QStringLiteral("livekitCallScreen"));
        QQuickItem *call = app->currentPage();
        QCOMPARE(call->property("roomName").toString(), "meet-" + code);
        QCOMPARE(call->property("title").toString(), QStringLiteral("Overleg"));
        QVERIFY(!call->property("token").toString().isEmpty());
        QCOMPARE(call->property("e2eeKey").toString(), key);
        QCOMPARE(call->property("joinUrl").toString(), backend.baseUrl() + "/meet?code=" + code + "#k=" + key);
        QCOMPARE(call->property("inviteCode").toString(), QString());

        popCallPage();
        QTRY_VERIFY(app->currentPage() && app->currentPage()->objectName() == QStringLiteral("meetingHubScreen"));
        QTRY_VERIFY(!visibleItem("resultPanel"));
        QCOMPARE(item("titleField")->property("text").toString(), QString());
        QCOMPARE(hub()->code(), QString());
    }

    void joinCardRefusesAndEnterSubmits()
    {
        click("joinButton");
        QTRY_COMPARE(snack(), QStringLiteral("Vul een vergadercode of uitnodigingslink in."));
        clickAndType("codeField", "zzzz-0000");
        QTest::keyClick(app->window, Qt::Key_Return);
        QTRY_COMPARE(hub()->codeField(), QStringLiteral("zzzz-0000"));
        // Messages wait their turn: the refusal follows the first one.
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Deze vergadercode bestaat niet."), 6000);
        QCOMPARE(item("codeField")->property("text").toString(), QStringLiteral("zzzz-0000"));
        QVERIFY(item("joinButton")->isEnabled());
    }

    void pendingLinkJoinsOnReturnToTheForeground()
    {
        click("createButton");
        QTRY_VERIFY(visibleItem("resultPanel"));
        links.links << hub()->joinUrl();
        links.resume();
        QTRY_VERIFY(app->currentPage() && app->currentPage()->objectName() == QStringLiteral("livekitCallScreen"));
        QCOMPARE(app->currentPage()->property("e2eeKey").toString(), hub()->e2eeKey());
        popCallPage();
        QTRY_VERIFY(!visibleItem("resultPanel"));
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
        QTRY_VERIFY(visibleItem("datePicker") || app->find("monthGrid"));
        const QDate today = QDate::currentDate();
        const QDate target = today.addDays(2);
        QTRY_VERIFY(item("monthGrid") && item("monthGrid")->isVisible());
        QCOMPARE(item("monthTitle")->property("text").toString(),
                 QLocale(QLocale::Dutch).standaloneMonthName(today.month()) + " " + QString::number(today.year()));
        const QString dayName = "day-" + target.toString(Qt::ISODate);
        if (target.month() != today.month())
            click("nextMonth");
        QTRY_VERIFY(item(dayName));
        app->screenshot("hub-date-picker");
        const QString tooEarly = "day-" + today.addDays(-2).toString(Qt::ISODate);
        if (app->find(tooEarly))
            QVERIFY(!item(tooEarly)->isEnabled());
        click(dayName);
        click("dialogAccept");
        QTRY_VERIFY(!app->find("monthGrid"));
        QCOMPARE(hub()->when()->date(), target);
        QCOMPARE(item("dateButton")->property("text").toString(), hub()->_fmtDate(*hub()->when()));

        // Time: 09:05 on the wheels.
        click("timeButton");
        QTRY_VERIFY(item("hourTumbler"));
        item("hourTumbler")->setProperty("currentIndex", 9);
        item("minuteTumbler")->setProperty("currentIndex", 5);
        app->screenshot("hub-time-picker");
        click("dialogAccept");
        QTRY_COMPARE(item("timeButton")->property("text").toString(), QStringLiteral("09:05"));

        // Duration by keyboard: one step down from 1 uur.
        item("durationBox")->forceActiveFocus();
        QTest::keyClick(app->window, Qt::Key_Down);
        QTRY_COMPARE(hub()->durationMin(), 90);

        clickAndType("titleField", "Jaarrekening");
        click("createButton");
        QTRY_VERIFY(visibleItem("resultPanel"));
        QVERIFY(visibleItem("calendarButton"));
        const QDateTime start(target, QTime(9, 5));
        QCOMPARE(item("createdWhen")->property("text").toString(), hub()->_fmtWhen(start) + " · 1 u 30 min");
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
        item("nameDialogField")->setProperty("text", QString());
        typeText(app->window, "  Bea Jansen ");
        app->screenshot("name-dialog");
        QTest::keyClick(app->window, Qt::Key_Return);
        QTRY_COMPARE(hub()->name(), QStringLiteral("Bea Jansen"));
        QCOMPARE(item("nameButton")->property("tip").toString(), QStringLiteral("Naam wijzigen (Bea Jansen)"));
        QCOMPARE(t->settings.values.value("display_name"), QStringLiteral("Bea Jansen"));
        QTRY_VERIFY(!app->find("nameDialogField"));

        // The key button asks even though a password is known; the field is masked.
        click("hostPasswordButton");
        QTRY_VERIFY(item("hostSecretField"));
        QCOMPARE(item("hostSecretField")->property("echoMode").toInt(), 2); // TextInput.Password
        QTRY_VERIFY(item("hostSecretField")->hasActiveFocus());
        typeText(app->window, "nieuw");
        app->screenshot("host-password-dialog");
        QTest::keyClick(app->window, Qt::Key_Escape);
        QTRY_VERIFY(!app->find("hostSecretField"));
        QCOMPARE(t->settings.values.value("host_secret"), kPassword);
    }

    void updateDialogAtStart()
    {
        app.reset();
        backend.setManifest(QJsonObject{{"version", 999}, {"versionName", "9.9.9"},
                                        {"exe_url", "https://dl.example/setup.exe"}, {"notes", "Beter beeld."}});
        app = std::make_unique<QmlApp>();
        app->window->resize(900, 1250);
        QTRY_VERIFY(app->find("updateDialog"));
        QTRY_COMPARE(app->find("dialogTitle")->property("text").toString(), QStringLiteral("Update beschikbaar (9.9.9)"));
        QCOMPARE(app->find("updateNotes")->property("text").toString(), QStringLiteral("Beter beeld."));
        app->screenshot("update-dialog");
        click("dialogAccept");
        QTRY_COMPARE(t->launcher.opened, QList<QUrl>{QUrl("https://dl.example/setup.exe")});
        QTRY_COMPARE(snack(), QStringLiteral("De installer wordt gedownload — voer hem uit om te updaten."));
        backend.setManifest(QJsonObject{{"version", 0}});
    }
};

QTEST_MAIN(TstHubGui)
#include "tst_hub_gui.moc"
