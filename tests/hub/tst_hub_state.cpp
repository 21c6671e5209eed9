// The hub's state object without a backend: name, host password, pickers, checks before a
// create, pending links and what happens once the hub is gone.
#include "hub_fixture.h"
#include "test_services.h"

#include <QNetworkReply>
#include <QSignalSpy>

using namespace kv;
using namespace kv::test;

namespace {
const QTimeZone kPlusOne(3600);
} // namespace

class TstHubState : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServices> t;
    QDateTime clock;

private slots:
    void init()
    {
        t = std::make_unique<TestServices>();
        clock = QDateTime(QDate(2024, 3, 5), QTime(13, 17, 45), kPlusOne);
        t->services.now = [this] { return clock; };
        // Nothing listens here: requests fail at once.
        t->services.config.apiBaseUrl = t->services.config.publicSite = QStringLiteral("http://127.0.0.1:1");
    }
    void cleanup() { t.reset(); }

    void startsWithTheInitialValues()
    {
        MeetingHubState hub;
        QCOMPARE(hub.titleField(), QString());
        QCOMPARE(hub.codeField(), QString());
        QVERIFY(!hub.creating() && !hub.joining() && !hub.askSecretAgain() && !hub.schedule());
        QVERIFY(!hub.when());
        QCOMPARE(hub.durationMin(), 60);
        QVERIFY(!hub.hasCreated() && !hub.hasCreatedStart());
        QCOMPARE(hub.createdDurationMin(), 60);
        QCOMPARE(hub.name(), QStringLiteral("gast"));
        QVERIFY(!hub.hostSecret());
        QCOMPARE(hub.version(), QString());
        QCOMPARE(hub.dateLabel(), QStringLiteral("Datum"));
        QCOMPARE(hub.timeLabel(), QStringLiteral("Tijd"));
        QCOMPARE(hub.joinCreatedLabel(), QStringLiteral("Nu deelnemen"));
        QStringList labels;
        for (const QVariant &v : hub.durationModel())
            labels << v.toMap().value("text").toString();
        QCOMPARE(labels, (QStringList{"15 min", "30 min", "45 min", "1 uur", "1 u 30 min", "2 uur", "3 uur", "4 uur"}));
    }

    void loadsTheStoredName_data()
    {
        QTest::addColumn<QString>("stored"); // "-" = never written
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << "-" << "gast";
        QTest::newRow("empty") << "" << "gast";
        QTest::newRow("a name") << "Anne" << "Anne";
    }
    void loadsTheStoredName()
    {
        QFETCH(QString, stored);
        if (stored != "-")
            t->settings.values.insert("display_name", stored);
        MeetingHubState hub;
        finish(hub._loadName());
        QTEST(hub.name(), "name");
    }

    // The start: name, then the pending link (which joins) and the version line.
    void startLoadsTheNameThenLooksForALink()
    {
        QueuedDeepLinks links;
        links.links << "abcd-1234";
        t->services.deepLinks = &links;
        t->settings.values.insert("display_name", "Anne");
        MeetingHubState hub;
        hub.setVersionSource([] { return VersionInfo{"2.3.4", 7}; });
        ScriptedView view;
        view.attach(hub);
        hub.start();
        QTRY_COMPARE(hub.codeField(), QStringLiteral("abcd-1234"));
        QCOMPARE(hub.name(), QStringLiteral("Anne"));
        QCOMPARE(hub.version(), QStringLiteral("2.3.4"));
        // Nothing answers on the configured backend: the join says so.
        QTRY_COMPARE(view.snacks, QStringList{"Geen verbinding — controleer je internet en probeer opnieuw."});
        QVERIFY(!hub.joining());
        // The automatic update check stays silent.
        QTest::qWait(50);
        QCOMPARE(view.snacks.size(), 1);
    }

    // The automatic update check goes out once, when both the name is read and the first frame
    // is on screen, in either order; the version line shows from the start.
    void automaticUpdateCheckWaitsForTheFirstFrame_data()
    {
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("frame after the name") << false;
        QTest::newRow("frame before the start") << true;
    }
    void automaticUpdateCheckWaitsForTheFirstFrame()
    {
        QFETCH(bool, shownFirst);
        QList<QUrl> requested;
        connect(&t->network, &QNetworkAccessManager::finished, this,
                [&requested](QNetworkReply *reply) { requested << reply->url(); });
        MeetingHubState hub;
        hub.setVersionSource([] { return VersionInfo{"2.3.4", 7}; });
        if (shownFirst)
            hub.firstFrameShown();
        hub.start();
        QTRY_COMPARE(hub.version(), QStringLiteral("2.3.4"));
        if (!shownFirst) {
            QTest::qWait(50); // a request to this address fails at once
            QCOMPARE(requested, QList<QUrl>{});
            hub.firstFrameShown();
        }
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested[0].path(), QStringLiteral("/quentachat/vergader-version.json"));
        hub.firstFrameShown();
        QTest::qWait(50);
        QCOMPARE(requested.size(), 1);
    }

    void unreadableNameStopsTheStartButNotLaterLinks()
    {
        QueuedDeepLinks links;
        links.links << "abcd-1234";
        t->services.deepLinks = &links;
        t->settings.failReads = true;
        MeetingHubState hub;
        hub.start();
        QTest::qWait(30);
        QCOMPARE(links.links.size(), 1);
        QCOMPARE(hub.version(), QString());
        links.resume();
        QTRY_COMPARE(hub.codeField(), QStringLiteral("abcd-1234"));
    }

    void pendingLinkChecks_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<bool>("fail");
        QTest::newRow("nothing pending") << QStringList{} << false;
        QTest::newRow("an empty link") << QStringList{""} << false;
        QTest::newRow("the channel fails") << QStringList{"abcd-1234"} << true;
    }
    void pendingLinkChecks()
    {
        QFETCH(QStringList, links);
        QueuedDeepLinks channel;
        channel.links = links;
        QFETCH(bool, fail);
        channel.fail = fail;
        t->services.deepLinks = &channel;
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        finish(hub._checkPendingLink());
        QCOMPARE(hub.codeField(), QString());
        QVERIFY(!hub.joining());
        QVERIFY(view.snacks.isEmpty());
    }

    // A refused link is reported once, in Dutch, whether it came before the hub was up or while
    // it runs; no join starts.
    void refusedLinkIsReportedOnce()
    {
        const QString message = QStringLiteral("Deze uitnodigingslink kan niet worden geopend: hij is ongeldig of te lang.");
        QueuedDeepLinks links;
        t->services.deepLinks = &links;
        links.refuseOne(); // at the program's start, before the hub
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        hub.start();
        QTRY_COMPARE(view.snacks, QStringList{message});
        links.refuseOne(); // a second start with a bad link
        QTRY_COMPARE(view.snacks, (QStringList{message, message}));
        links.resume();
        QTest::qWait(20);
        QCOMPARE(view.snacks.size(), 2);
        QVERIFY(!hub.joining());
    }

    void goneHubNoLongerListensOrChanges()
    {
        QueuedDeepLinks links;
        t->services.deepLinks = &links;
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        hub.start();
        QTest::qWait(20);
        hub._joinByCode("abcd-1234"); // waits for the network
        QVERIFY(hub.joining());
        hub.setShown(false);
        links.links << "wxyz-9876";
        links.resume();
        QTest::qWait(100);
        QCOMPARE(links.links.size(), 1);
        QVERIFY(view.snacks.isEmpty());
        QVERIFY(view.calls.isEmpty());
        // The join's request ends before the network goes with the test.
        QTRY_VERIFY(t->network.findChildren<QNetworkReply *>().isEmpty());
    }

    void emptyInputIsRefused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << " \t ";
    }
    void emptyInputIsRefused()
    {
        QFETCH(QString, input);
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        hub.setCodeField(input);
        finish(hub._joinByCode(input));
        QCOMPARE(view.snacks, QStringList{"Vul een vergadercode of uitnodigingslink in."});
        QVERIFY(!hub.joining());
        QCOMPARE(hub.codeField(), input);
    }

    void nameDialog()
    {
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);

        view.cancel();
        finish(hub._changeName());
        QCOMPARE(view.asked.value(0).kind, QStringLiteral("name"));
        QCOMPARE(view.asked.value(0).args.value("text").toString(), QString()); // "gast" shows as empty

        view.answer("   ");
        finish(hub._changeName());
        QCOMPARE(hub.name(), QStringLiteral("gast"));
        QCOMPARE(t->settings.writes, 0);

        view.answer("  Bob de Bouwer ");
        finish(hub._changeName());
        QCOMPARE(hub.name(), QStringLiteral("Bob de Bouwer"));
        QCOMPARE(t->settings.values.value("display_name"), QStringLiteral("Bob de Bouwer"));

        view.cancel();
        finish(hub._changeName());
        QCOMPARE(view.asked.last().args.value("text").toString(), QStringLiteral("Bob de Bouwer"));

        t->settings.failWrites = true;
        view.answer("Carla");
        finish(hub._changeName());
        QCOMPARE(hub.name(), QStringLiteral("Bob de Bouwer"));
        QVERIFY(view.snacks.isEmpty());
    }

    // Closing the app right after it started: the name is still being read when the hub
    // goes; nothing may run on the gone hub afterwards (it used to look for a link on it).
    void hubGoneWhileTheNameIsReadStopsThere()
    {
        QueuedDeepLinks links;
        links.links << "abcd-1234";
        t->services.deepLinks = &links;
        t->settings.values.insert("display_name", "Anne");
        t->settings.delayMs = 30;
        auto hub = std::make_unique<MeetingHubState>();
        hub->start();
        hub.reset();
        QTest::qWait(100); // the read completes, after the hub
        QCOMPARE(links.links, QStringList{"abcd-1234"}); // nobody took the link
    }

    void nameSavedAfterTheHubWentIsNotTaken()
    {
        t->settings.delayMs = 30;
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        view.answer("Dirk");
        auto task = hub._changeName();
        hub.setShown(false);
        finish(std::move(task));
        QCOMPARE(t->settings.values.value("display_name"), QStringLiteral("Dirk"));
        QCOMPARE(hub.name(), QStringLiteral("gast"));
    }

    void checksBeforeCreating_data()
    {
        QTest::addColumn<int>("secondsAgo"); // -1 = no start chosen
        QTest::addColumn<QString>("message");
        QTest::newRow("no start") << -1 << "Kies een datum en tijd voor de vergadering.";
        QTest::newRow("five minutes and a second ago") << 301 << "De begintijd ligt in het verleden.";
        QTest::newRow("exactly five minutes ago is fine") << 300 << "";
    }
    void checksBeforeCreating()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, message);
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        hub.setSchedule(true);
        if (secondsAgo >= 0) {
            // Pick today at the time that lies secondsAgo before the clock.
            clock = QDateTime(QDate(2024, 3, 5), QTime(14, 0), kPlusOne).addSecs(secondsAgo);
            view.answer(QVariantMap{{"hour", 14}, {"minute", 0}});
            finish(hub._pickTime());
        }
        view.cancel(); // the password dialog, if it comes to that
        finish(hub._create());
        QCOMPARE(view.snacks, message.isEmpty() ? QStringList{} : QStringList{message});
        QStringList kinds;
        for (const auto &a : view.asked)
            kinds << a.kind;
        // Only a start that passes the checks gets as far as the password.
        QCOMPARE(kinds.contains("hostSecret"), message.isEmpty());
        QVERIFY(!hub.creating());
        QVERIFY(!hub.hasCreated());
    }

    void hostPassword()
    {
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);

        // Nothing stored: the dialog asks; cancelling or saving blanks gives nothing.
        view.cancel();
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::nullopt);
        view.answer("  ");
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::nullopt);
        QCOMPARE(view.asked.size(), 2);
        QCOMPARE(view.asked[0].args.value("text").toString(), QString());

        view.answer(" geheim ");
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::optional<QString>("geheim"));
        QCOMPARE(t->settings.values.value("host_secret"), QStringLiteral("geheim"));

        // Known now: no dialog, no further store read.
        const int reads = t->settings.reads;
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::optional<QString>("geheim"));
        QCOMPARE(t->settings.reads, reads);
        QCOMPARE(view.asked.size(), 3);

        // Forced: the dialog comes with the password filled in; cancelling keeps it.
        view.cancel();
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(true)), std::nullopt);
        QCOMPARE(view.asked.last().args.value("text").toString(), QStringLiteral("geheim"));
        QCOMPARE(hub.hostSecret(), std::optional<QString>("geheim"));
    }

    // Operations whose hub goes (hidden, or destroyed) while they wait touch nothing of it
    // afterwards; a prompt that is destroyed unanswered ends its operation as cancelled.
    void operationsOutlivingTheirHub()
    {
        // A stored password read after the hub was hidden is not taken.
        t->settings.values.insert("host_secret", "opgeslagen");
        t->settings.delayMs = 30;
        {
            MeetingHubState hub;
            auto task = hub._ensureHostSecret(false);
            hub.setShown(false);
            QCOMPARE(QCoro::waitFor(std::move(task)), std::nullopt);
            QCOMPARE(hub.hostSecret(), std::nullopt);
        }
        t->settings.delayMs = 0;

        // A password typed after the hub was hidden is saved, but neither taken nor handed on.
        {
            MeetingHubState hub;
            ScriptedView view;
            view.attach(hub);
            view.leaveOpen();
            auto task = hub._ensureHostSecret(true);
            QVERIFY(view.open);
            hub.setShown(false);
            view.open->accept(QStringLiteral("nieuw"));
            QCOMPARE(QCoro::waitFor(std::move(task)), std::nullopt);
            QCOMPARE(hub.hostSecret(), std::nullopt);
            QCOMPARE(t->settings.values.value("host_secret"), QStringLiteral("nieuw"));
        }

        // The prompt itself destroyed: the operation resumes and ends (no frame left waiting).
        {
            MeetingHubState hub;
            ScriptedView view;
            view.attach(hub);
            view.leaveOpen();
            auto task = hub._ensureHostSecret(true);
            QVERIFY(view.open && !task.isReady());
            delete view.open;
            QTRY_VERIFY(task.isReady());
            QCOMPARE(QCoro::waitFor(std::move(task)), std::nullopt);
        }
        t->settings.values.remove("host_secret");
        {
            auto hub = std::make_unique<MeetingHubState>();
            ScriptedView view;
            view.attach(*hub);
            view.leaveOpen();
            auto task = hub->_create();
            QVERIFY(view.open && !task.isReady());
            hub.reset(); // takes its open prompt with it
            QTRY_VERIFY(task.isReady());
        }

        // Destroyed while the backend is asked (join) or the launcher answers (share): the rest
        // of the operation reads nothing of it (the sanitizer build checks).
        {
            auto hub = std::make_unique<MeetingHubState>();
            auto task = hub->_joinByCode(QStringLiteral("abcd-1234"));
            hub.reset();
            finish(std::move(task));
        }
        {
            t->launcher.answer = false;
            t->launcher.delayMs = 20;
            auto hub = std::make_unique<MeetingHubState>();
            auto whatsApp = hub->_shareWhatsApp();
            auto mail = hub->_shareMail();
            auto hostMail = hub->_mailHostLink();
            auto calendar = hub->_addToCalendar();
            hub.reset();
            finish(std::move(whatsApp));
            finish(std::move(mail));
            finish(std::move(hostMail));
            finish(std::move(calendar));
        }
    }

    void storedHostPasswordIsReadOnce()
    {
        t->settings.values.insert("host_secret", "opgeslagen");
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        // Forced first: the store is not read, so the field starts empty.
        view.cancel();
        finish(hub._ensureHostSecret(true));
        QCOMPARE(view.asked.last().args.value("text").toString(), QString());
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::optional<QString>("opgeslagen"));
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::optional<QString>("opgeslagen"));
        QCOMPARE(t->settings.reads, 1);
    }

    void unwritablePasswordStillServesThisCreate()
    {
        t->settings.failWrites = true;
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        view.answer("geheim");
        QCOMPARE(QCoro::waitFor(hub._ensureHostSecret(false)), std::optional<QString>("geheim"));
    }

    void datePicker()
    {
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        view.cancel();
        finish(hub._pickDate());
        QVERIFY(!hub.when());
        const QVariantMap args = view.asked.last().args;
        QCOMPARE(args.value("date").toString(), QStringLiteral("2024-03-05"));
        QCOMPARE(args.value("first").toString(), QStringLiteral("2024-03-04"));
        QCOMPARE(args.value("last").toString(), QStringLiteral("2025-03-05"));

        // A first pick takes the time of an hour from now, minute included.
        view.answer("2024-03-09");
        finish(hub._pickDate());
        QCOMPARE(hub.when(), std::optional(QDateTime(QDate(2024, 3, 9), QTime(14, 17), kPlusOne)));
        QCOMPARE(hub.dateLabel(), QStringLiteral("9 mrt"));
        QCOMPARE(hub.timeLabel(), QStringLiteral("14:17"));

        // The next picker starts at the chosen date.
        view.cancel();
        finish(hub._pickDate());
        QCOMPARE(view.asked.last().args.value("date").toString(), QStringLiteral("2024-03-09"));
    }

    void timePicker()
    {
        clock = QDateTime(QDate(2024, 3, 5), QTime(23, 30), kPlusOne);
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        view.answer(QVariantMap{{"hour", 9}, {"minute", 5}});
        finish(hub._pickTime());
        QCOMPARE(view.asked.last().args.value("hour").toInt(), 0);
        QCOMPARE(view.asked.last().args.value("minute").toInt(), 30);
        // An hour from now is tomorrow, so the first time pick lands on tomorrow.
        QCOMPARE(hub.when(), std::optional(QDateTime(QDate(2024, 3, 6), QTime(9, 5), kPlusOne)));
        QCOMPARE(hub.timeLabel(), QStringLiteral("09:05"));
    }

    void datePickedWhileTheTimePickerIsOpenCounts()
    {
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        view.leaveOpen();
        auto timeTask = hub._pickTime();
        QVERIFY(view.open);
        Prompt *timePrompt = view.open;
        view.answer("2024-04-01");
        finish(hub._pickDate());
        timePrompt->accept(QVariantMap{{"hour", 8}, {"minute", 0}});
        finish(std::move(timeTask));
        QCOMPARE(hub.when(), std::optional(QDateTime(QDate(2024, 4, 1), QTime(8, 0), kPlusOne)));
    }

    void scheduleSwitchKeepsTheChoices()
    {
        MeetingHubState hub;
        ScriptedView view;
        view.attach(hub);
        hub.setSchedule(true);
        view.answer("2024-03-09");
        finish(hub._pickDate());
        hub.setDurationMin(90);
        hub.setSchedule(false);
        hub.setSchedule(true);
        QVERIFY(hub.when());
        QCOMPARE(hub.durationMin(), 90);
        hub.setDurationMin(17); // not a choice
        QCOMPARE(hub.durationMin(), 60);
    }
};

QTEST_MAIN(TstHubState)
#include "tst_hub_state.moc"
