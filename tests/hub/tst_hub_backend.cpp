// The hub against the reference Meeting backend on loopback: creating (now and scheduled),
// the host password, every way of joining, the call page's texts and the clean-up after it,
// sharing the meeting and the update check.
#include "backend_process.h"
#include "core/meeting_links.h"
#include "hub_fixture.h"
#include "services/meeting_service.h"
#include "test_services.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace kv;
using namespace kv::test;

namespace {
// A fixed offset of 3600 seconds, so the expected times depend neither on the machine's zone nor
// on summer time.
const QTimeZone kPlusOne(3600);
const QString kPassword = QStringLiteral("host-geheim");
} // namespace

// Runs a real hub state object against a backend process that is started once and shared by all
// tests. For each test init() builds new services with a stored name and password, then a hub with
// a scripted view attached. A test queues its answers to prompts, runs a hub operation to its end,
// and then compares the hub's state with the recorded messages, call pages, clipboard and
// launcher. Some tests also ask the backend itself, or count the requests in its log.
class TstHubBackend : public QObject {
    Q_OBJECT

    BackendProcess backend;
    std::unique_ptr<TestServices> t;
    std::unique_ptr<MeetingHubState> hub;
    ScriptedView view;
    qint64 clockShift = 0; // seconds added to the real time

    QString site() const { return backend.baseUrl(); }
    // The log grows over the whole run, so a count means something only against one taken earlier
    // in the same test.
    int requests(const char *action) const { return int(backend.log().count(QByteArray("action=") + action)); }

    // Creates a meeting through the hub; the password comes from the store.
    void createMeeting(const QString &title)
    {
        hub->setTitleField(title);
        finish(hub->_create());
        // A failing check returns from this helper only; the calling test goes on. The messages
        // shown to the user are printed as the reason.
        QVERIFY2(hub->hasCreated(), qPrintable(view.snacks.join('|')));
    }

private slots:
    // If the backend does not start, its log is the failure text and none of the tests run.
    void initTestCase() { QVERIFY2(backend.start(), backend.log().constData()); }

    void init()
    {
        t = std::make_unique<TestServices>();
        t->services.config = backend.config();
        // Reads clockShift at each call, so a test can move the hub's clock after the hub is
        // built. The backend is a separate process and keeps the real time.
        t->services.now = [this] {
            return QDateTime::currentDateTimeUtc().addSecs(clockShift).toTimeZone(kPlusOne);
        };
        t->settings.values.insert("display_name", "Anne de Vries");
        t->settings.values.insert("host_secret", kPassword);
        // Assigned in place, which clears the script and the records of the previous test. The
        // handlers made by attach() keep a pointer to this object, so it has to stay at the same
        // address while the hub lives.
        view = ScriptedView{};
        hub = std::make_unique<MeetingHubState>();
        view.attach(*hub);
        finish(hub->_loadName());
        // A test may leave its shift behind, as scheduledMeeting() does; the next one starts from
        // real time again.
        clockShift = 0;
    }
    void cleanup()
    {
        // The hub goes before the services it was working with. The view's handlers are bound to
        // the hub, so they end with it too.
        hub.reset();
        t.reset();
    }

    void createForNowJoinAndCloseTheCall()
    {
        createMeeting("Overleg, week 10");
        const QString code = hub->code();
        const QString key = hub->e2eeKey();
        QVERIFY(!code.isEmpty());
        QCOMPARE(key.size(), 43);
        QCOMPARE(hub->joinUrl(), site() + "/meet?code=" + code + "#k=" + key);
        QCOMPARE(hub->title(), QStringLiteral("Overleg, week 10"));
        // The host part is added behind the #, so it stays in the fragment, which a browser does
        // not send to the server.
        QVERIFY(hub->hostUrl().startsWith(hub->joinUrl() + "&h="));
        QVERIFY(!hub->hasCreatedStart());
        QVERIFY(hub->_canJoinNow());
        QCOMPARE(hub->joinCreatedLabel(), QStringLiteral("Nu deelnemen"));
        QVERIFY(!hub->creating());
        QVERIFY(view.snacks.isEmpty());
        // The backend knows it as an encrypted meeting for now.
        const auto info = QCoro::waitFor(MeetingService(t->services.network, t->services.config).info(code));
        QVERIFY(info);
        QCOMPARE(info->value("e2ee").toInt(), 1);

        // "Nu deelnemen": the key is known, so there is no info request.
        const int infos = requests("info");
        // Typed text that plays no part in this join; it is there so that closing the call has
        // something to clear.
        hub->setCodeField("iets getypt");
        finish(hub->_joinByCode(code, key));
        QCOMPARE(requests("info"), infos);
        QCOMPARE(view.calls.size(), 1);
        const QVariantMap p = view.calls.first();
        QCOMPARE(p.value("roomName").toString(), "meet-" + code);
        QCOMPARE(p.value("title").toString(), QStringLiteral("Overleg, week 10"));
        QVERIFY(!p.value("token").toString().isEmpty());
        QCOMPARE(p.value("serverUrl").toString(), backend.options().livekitUrl);
        QCOMPARE(p.value("e2eeKey").toString(), key);
        QCOMPARE(p.value("joinUrl").toString(), site() + "/meet?code=" + code + "#k=" + key);
        QCOMPARE(p.value("inviteCode").toString(), QString());
        // Seven entries, all compared above, so a value added to the call page's parameters
        // without a check here is noticed.
        QCOMPARE(p.size(), 7);
        QVERIFY(!hub->joining());

        // The call page closes: the created meeting and both fields go, the rest stays.
        hub->setDurationMin(90);
        hub->_callClosed();
        QVERIFY(!hub->hasCreated());
        QCOMPARE(hub->code(), QString());
        QCOMPARE(hub->hostUrl(), QString());
        QCOMPARE(hub->titleField(), QString());
        QCOMPARE(hub->codeField(), QString());
        QVERIFY(!hub->schedule());
        QVERIFY(!hub->when());
        QCOMPARE(hub->durationMin(), 90);
        QCOMPARE(hub->name(), QStringLiteral("Anne de Vries"));
    }

    void wrongHostPasswordAsksAgain()
    {
        // Replaces the good password that init() stored. The hub has only loaded the name so far,
        // so it still picks this one up.
        t->settings.values.insert("host_secret", "fout");
        finish(hub->_create());
        QCOMPARE(view.snacks, QStringList{"Aanmaken mislukt — controleer het host-wachtwoord."});
        QVERIFY(hub->askSecretAgain());
        QVERIFY(!hub->creating());
        QVERIFY(!hub->hasCreated());
        // The stored password was used as it was; no dialog came before the refusal.
        QVERIFY(view.asked.isEmpty());

        // Changing it with the key button does not clear the flag.
        view.cancel();
        finish(hub->_ensureHostSecret(true));
        QVERIFY(hub->askSecretAgain());

        // The next create opens the dialog with the password in memory; cancelling ends it quietly.
        view.cancel();
        finish(hub->_create());
        QCOMPARE(view.asked.last().kind, QStringLiteral("hostSecret"));
        QCOMPARE(view.asked.last().args.value("text").toString(), QStringLiteral("fout"));
        // Still only the message of the first attempt, so the cancelled create added none.
        QCOMPARE(view.snacks.size(), 1);

        view.answer(kPassword);
        createMeeting(QString());
        // Only a create that succeeds clears the flag and leaves the new password in the store.
        QVERIFY(!hub->askSecretAgain());
        QCOMPARE(t->settings.values.value("host_secret"), kPassword);
        QCOMPARE(hub->title(), QString());
    }

    void failedCreateKeepsTheEarlierMeeting()
    {
        createMeeting("Eerste");
        const QString code = hub->code();
        // The wrong password goes in through the dialog, as the good one has already been used for
        // the first meeting.
        view.answer("fout");
        hub->_ensureHostSecret(true);
        finish(hub->_create());
        QCOMPARE(view.snacks.last(), QStringLiteral("Aanmaken mislukt — controleer het host-wachtwoord."));
        // The code of the first meeting is still there: a failed create must not wipe a link the
        // user may yet want to share.
        QCOMPARE(hub->code(), code);
    }

    void scheduledMeeting()
    {
        hub->setSchedule(true);
        // Two days ahead keeps the start well outside the joining window at any hour the test
        // runs. The date prompt is answered with ISO text, the time prompt with a map of hour and
        // minute.
        view.answer(QDate::currentDate().addDays(2).toString(Qt::ISODate));
        finish(hub->_pickDate());
        view.answer(QVariantMap{{"hour", 14}, {"minute", 30}});
        finish(hub->_pickTime());
        hub->setDurationMin(90);
        // Taken before creating, so the created start is compared with what was picked. It has a
        // value only because a date was chosen above.
        const QDateTime start = *hub->when();
        createMeeting("Planning");
        QCOMPARE(hub->createdStart(), std::optional(start));
        QCOMPARE(hub->createdDurationMin(), 90);
        // 90 minutes are written as 1 hour and 30 minutes.
        QCOMPARE(hub->createdWhenLine(), hub->_fmtWhen(start) + " · 1 u 30 min");
        QVERIFY(!hub->_canJoinNow());
        // 1800 seconds is half an hour, so a meeting at 14:30 is announced as open from 14:00.
        QCOMPARE(hub->joinCreatedLabel(), "Open vanaf " + hub->_fmtTime(start.addSecs(-1800)));
        const QString code = hub->code();
        const QString key = hub->e2eeKey();
        const auto info = QCoro::waitFor(MeetingService(t->services.network, t->services.config).info(code));
        QVERIFY(info);
        // Compared as seconds since the epoch, so the hub's fixed offset and the backend's zone do
        // not matter.
        QCOMPARE(info->value("start_ts").toInteger(), start.toSecsSinceEpoch());

        // Too early: the backend's start, in our words.
        finish(hub->_joinByCode(site() + "/meet?code=" + code.toLower() + "#k=" + key));
        QCOMPARE(view.snacks.last(), "De vergadering begint pas " + hub->_fmtWhen(start)
                                         + ". Je kunt vanaf 30 minuten ervoor deelnemen.");
        QVERIFY(view.calls.isEmpty());
        QVERIFY(!hub->joining());

        // Two days on, the window is open.
        clockShift = start.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch() - 29 * 60;
        QVERIFY(hub->_canJoinNow());
    }

    void switchedOffAfterPickingCreatesForNow()
    {
        hub->setSchedule(true);
        view.answer(QDate::currentDate().addDays(3).toString(Qt::ISODate));
        finish(hub->_pickDate());
        hub->setSchedule(false);
        createMeeting("Nu toch");
        QVERIFY(!hub->hasCreatedStart());
        // The picked date is still remembered, but the switch decides: the meeting is created
        // without a start, which the backend stores as 0.
        QVERIFY(hub->when());
        const auto info = QCoro::waitFor(MeetingService(t->services.network, t->services.config).info(hub->code()));
        QCOMPARE(info->value("start_ts").toInteger(), 0);
    }

    void joinRefusals()
    {
        createMeeting("Geheim");
        const QString code = hub->code();

        // A bare code of an encrypted meeting, with blanks and in lower case.
        const int tokens = requests("token");
        finish(hub->_joinByCode("  " + code.toLower() + "  "));
        QCOMPARE(view.snacks.last(), QStringLiteral("Deze vergadering is end-to-end beveiligd — gebruik de volledige "
                                                    "uitnodigingslink (met sleutel), niet alleen de code."));
        // The refusal comes from the meeting's info, before a token is asked for, so the token
        // count has not moved.
        QCOMPARE(requests("token"), tokens);
        QVERIFY(!hub->joining());

        // A link without its key is no better.
        finish(hub->_joinByCode(site() + "/meet?code=" + code));
        // Creating gave no message, so the first one is the refusal of the bare code, and the same
        // words are expected here.
        QCOMPARE(view.snacks.last(), view.snacks.first());

        // An unknown code: the backend's own words.
        finish(hub->_joinByCode("ZZZZ-0000"));
        QCOMPARE(view.snacks.last(), QStringLiteral("Deze vergadercode bestaat niet."));
        QVERIFY(view.calls.isEmpty());
    }

    void joinByLinkUsesItsKeyAndSkipsTheInfo()
    {
        createMeeting(QString());
        const QString code = hub->code();
        const QString key = hub->e2eeKey();
        const int infos = requests("info");
        // A pasted host link joins as a participant.
        finish(hub->_joinByCode(hub->hostUrl()));
        QCOMPARE(requests("info"), infos);
        QCOMPARE(view.calls.size(), 1);
        QCOMPARE(view.calls[0].value("e2eeKey").toString(), key);
        // Created without a title, so the call page gets one made from the code.
        QCOMPARE(view.calls[0].value("title").toString(), "Vergadering " + code);
        // The link passed on to the call page has lost the host part, so sharing it from there
        // does not give away the host's rights.
        QCOMPARE(view.calls[0].value("joinUrl").toString(), site() + "/meet?code=" + code + "#k=" + key);
        // The deep-link route: the link lands in the field and joins.
        QueuedDeepLinks links;
        links.links << hub->joinUrl();
        t->services.deepLinks = &links;
        finish(hub->_checkPendingLink());
        QCOMPARE(hub->codeField(), hub->joinUrl());
        // The join may still be running when the check for a link has ended, so the second call is
        // waited for.
        QTRY_COMPARE(view.calls.size(), 2);
        QCOMPARE(view.calls[1].value("e2eeKey").toString(), key);
    }

    void noBackendNoJoin()
    {
        // Nothing is expected to listen on port 1 of loopback, so requests fail at once. The hub
        // already exists here, so it has to use the changed address for its next request.
        t->services.config.apiBaseUrl = "http://127.0.0.1:1";
        finish(hub->_joinByCode("ABCD-1234"));
        QCOMPARE(view.snacks, QStringList{"Geen verbinding — controleer je internet en probeer opnieuw."});
        finish(hub->_create());
        // Creating gives the same text for a failed connection as for a wrong password; joining
        // has a message of its own.
        QCOMPARE(view.snacks.last(), QStringLiteral("Aanmaken mislukt — controleer het host-wachtwoord."));
    }

    void sharing()
    {
        // The accent and the semicolon have to be encoded in the links: é becomes %C3%A9 and ;
        // becomes %3B, so neither can break the text or the mail's fields.
        createMeeting("Café; overleg");
        hub->_copyJoinLink();
        hub->_copyHostLink();
        QCOMPARE(t->clipboard.texts, (QStringList{hub->joinUrl(), hub->hostUrl()}));
        QCOMPARE(view.snacks, (QStringList{"Link gekopieerd.", "Host-link gekopieerd."}));

        finish(hub->_shareWhatsApp());
        finish(hub->_shareMail());
        finish(hub->_mailHostLink());
        QCOMPARE(t->launcher.opened.size(), 3);
        QVERIFY(t->launcher.opened[0].toString(QUrl::FullyEncoded)
                    .startsWith(t->services.config.whatsappUrl + "/?text=Je%20bent%20uitgenodigd%20voor%20een%20"
                                "videovergadering%20%E2%80%94%20Caf%C3%A9%3B%20overleg.%0A%0AOpen%20deze"));
        QVERIFY(t->launcher.opened[1].toString(QUrl::FullyEncoded)
                    .startsWith("mailto:?subject=Videovergadering%20%E2%80%94%20Caf%C3%A9%3B%20overleg&body=Je%20bent"));
        // The whole host link is encoded again inside the body. Its own & and # would otherwise
        // end the body field or the mail address.
        QVERIFY(t->launcher.opened[2].toString(QUrl::FullyEncoded).contains(QUrl::toPercentEncoding(hub->hostUrl())));
        QCOMPARE(view.snacks.size(), 2);

        // From here the launcher reports failure. The two messages about copying are skipped in
        // the comparison, and each failed action adds one.
        t->launcher.answer = false;
        finish(hub->_shareWhatsApp());
        finish(hub->_shareMail());
        finish(hub->_mailHostLink());
        QCOMPARE(view.snacks.mid(2), (QStringList{"Kon WhatsApp niet openen.", "Kon e-mail niet openen.",
                                                  "Kon e-mail niet openen."}));
    }

    void calendarFile()
    {
        // The file holds the key: this user's runtime folder, a private folder in it, 0600.
        QTemporaryDir runtime;
        // Set before the hub writes anything, so the file ends up in a folder that this test owns
        // and can prepare.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QString folder = runtime.filePath("kessmar-vergaderen");
        const QString path = folder + "/agenda.ics";
        QVERIFY(QDir().mkpath(folder));
        QFile victim(runtime.filePath("elders.txt"));
        // The six bytes of the text; the content is compared again later to see whether anything
        // was written through the link.
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("blijft") == 6);
        victim.close();
        QVERIFY(QFile::link(victim.fileName(), path)); // a link planted where the file goes
        // Readable by group and others on purpose, so the check further down shows that the hub
        // narrows an existing folder too.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));

        hub->setSchedule(true);
        view.answer(QDate::currentDate().addDays(1).toString(Qt::ISODate));
        finish(hub->_pickDate());
        createMeeting("a, b;c\\");
        finish(hub->_addToCalendar());
        QCOMPARE(t->launcher.opened.value(0), QUrl::fromLocalFile(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ics = file.readAll();
        QVERIFY(ics.startsWith("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"));
        QVERIFY(ics.contains("\r\nSUMMARY:a\\, b\\;c\\\\\r\n"));
        QVERIFY(ics.contains("\r\nUID:" + hub->code().toUtf8() + "@127.0.0.1:"));
        // The start is written in UTC, marked by the Z, with the seconds always 00.
        QVERIFY(ics.contains("\r\nDTSTART:" + hub->createdStart()->toUTC().toString("yyyyMMdd'T'HHmm'00Z'").toUtf8()));
        // An exact count of line ends, so a missing, extra or wrongly broken line shows up even
        // where no other check looks.
        QCOMPARE(ics.count("\r\n"), 21);
        QVERIFY(view.snacks.isEmpty());
        // The planted link was replaced by a real file and not followed, which is why the other
        // file still has its old text.
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("blijft"));
        // The mask leaves out Qt's bits for the current user, which repeat the owner's rights
        // here, and keeps owner, group and others.
        QCOMPARE(QFileInfo(path).permissions() & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(folder).permissions() & 0x00FF, QFileDevice::Permissions()); // nothing for group, others

        // A second press rewrites the file; a private folder that is someone's link fails.
        t->launcher.answer = false; // its answer is not looked at
        finish(hub->_addToCalendar());
        QVERIFY(view.snacks.isEmpty());
        QTemporaryDir elsewhere;
        // Now the folder itself is a link to another one. The hub has to fail with a message, and
        // the file must not turn up at the link's target.
        QVERIFY(QDir(folder).removeRecursively() && QFile::link(elsewhere.path(), folder));
        finish(hub->_addToCalendar());
        QCOMPARE(view.snacks, QStringList{"Kon de agenda-uitnodiging niet openen."});
        QVERIFY(!QFile::exists(elsewhere.filePath("agenda.ics")));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("dialogTitle"); // "" = no dialog
        QTest::addColumn<QString>("notes");
        QTest::addColumn<bool>("canUpdate");
        QTest::addColumn<QString>("message");
        const QString latest = "Je hebt de nieuwste versie (7.0.0).";
        QTest::newRow("same build, automatic") << QByteArray("{\"version\":7}") << false << "" << "" << false << "";
        QTest::newRow("same build, manual") << QByteArray("{\"version\":7}") << true << "" << "" << false << latest;
        // The number is cut off, not rounded: 7.9 counts as build 7, which equals the running
        // build, so there is no update.
        QTest::newRow("7.9 is still 7") << QByteArray("{\"version\":7.9}") << true << "" << "" << false << latest;
        // A manifest that cannot be parsed counts as no update, not as an error.
        QTest::newRow("broken manifest") << QByteArray("{\"version\":") << true << "" << "" << false << latest;
        QTest::newRow("newer, automatic")
            << QByteArray("{\"version\":8,\"versionName\":\"7.1.0\",\"exe_url\":\"https://dl.example/setup.exe\","
                          "\"notes\":\"<b>Sneller</b> delen\"}")
            << false << "Update beschikbaar (7.1.0)" << "<b>Sneller</b> delen" << true << "";
        QTest::newRow("newer, no notes")
            << QByteArray("{\"version\":8,\"versionName\":\"7.1.0\",\"exe_url\":\"https://dl.example/setup.exe\"}") << true
            << "Update beschikbaar (7.1.0)" << "Er is een nieuwe versie van Kessmar Vergaderen." << true << "";
        // The dialog still tells of the new version, but a file address is not accepted as a
        // download, so the update choice is off.
        QTest::newRow("newer, no web address")
            << QByteArray("{\"version\":8,\"versionName\":\"7.1.0\",\"exe_url\":\"file:///tmp/x.exe\"}") << true
            << "Update beschikbaar (7.1.0)" << "Er is een nieuwe versie van Kessmar Vergaderen." << false << "";
    }
    void updateCheck()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, manual);
        QFETCH(QString, dialogTitle);
        backend.setManifestText(manifest);
        // The decision is made on the build number, 7 here; the version text is only shown to the
        // user.
        hub->setVersionSource([] { return VersionInfo{"7.0.0", 7}; });
        // Queued for every row. In the rows without a dialog it is simply not used.
        view.cancel();
        finish(hub->_checkUpdate(manual));
        QCOMPARE(hub->version(), QStringLiteral("7.0.0"));
        // With no message at all, value(0) gives an empty string, which is what the silent rows
        // expect.
        QTEST(view.snacks.value(0), "message");
        QCOMPARE(view.asked.isEmpty(), dialogTitle.isEmpty());
        if (!dialogTitle.isEmpty()) {
            QCOMPARE(view.asked[0].kind, QStringLiteral("update"));
            QCOMPARE(view.asked[0].args.value("title").toString(), dialogTitle);
            QTEST(view.asked[0].args.value("notes").toString(), "notes");
            QTEST(view.asked[0].args.value("canUpdate").toBool(), "canUpdate");
        }
        QVERIFY(t->launcher.opened.isEmpty()); // "Later"
    }

    void updatenOpensTheInstaller()
    {
        backend.setManifestText("{\"version\":2,\"versionName\":\"0.2.0\",\"exe_url\":\"https://dl.example/setup.exe\"}");
        hub->setVersionSource([] { return VersionInfo{"0.1.0", 1}; });
        // The dialog is accepted with this word; cancelling, as in the test above, opens nothing.
        view.answer("update");
        // An automatic check, so the update can be taken without the user having asked for the
        // check.
        finish(hub->_checkUpdate(false));
        QCOMPARE(t->launcher.opened, QList<QUrl>{QUrl("https://dl.example/setup.exe")});
        QCOMPARE(view.snacks, QStringList{"De installer wordt gedownload — voer hem uit om te updaten."});
    }
};

QTEST_MAIN(TstHubBackend)
#include "tst_hub_backend.moc"
