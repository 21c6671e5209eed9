// Start-up decision and the first-run name screen, against an in-memory store.
#include "screens/startup_gate_state.h"
#include "screens/welcome_screen_state.h"
#include "test_services.h"

#include <QSignalSpy>
#include <QTest>

using kv::StartupGateState;
using Decision = kv::StartupGateState::Decision;

// Runs the start-up gate and the name screen against the store in TestServices, which each test
// fills, slows down or makes fail. Neither screen object is handed the store, so a test makes its
// TestServices first and keeps it until they are gone. The two meet in one setting, display_name:
// the gate reads it to decide, the name screen writes it. Answers come later through the event
// loop, so tests wait for a signal, or wait out the delay to show that none comes.
class TestStartupWelcome : public QObject {
    Q_OBJECT
private slots:
    void gateDecides_data()
    {
        // The optional keeps a setting that was never stored apart from one stored as empty; both
        // must lead to NoName.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<Decision>("expected");
        QTest::newRow("absent") << std::optional<QString>() << false << Decision::NoName;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false << Decision::NoName;
        // The gate does not trim, so stored spaces count as a name, although the name screen would
        // refuse them as input.
        QTest::newRow("only spaces is a name") << std::optional<QString>(QStringLiteral("   ")) << false << Decision::HasName;
        QTest::newRow("name") << std::optional<QString>(QStringLiteral("Anne")) << false << Decision::HasName;
        // A name is stored here, so NoName can only come from the failed read. An unreadable store
        // still gives a decision and does not leave the gate undecided.
        QTest::newRow("unreadable store") << std::optional<QString>(QStringLiteral("Anne")) << true << Decision::NoName;
    }
    void gateDecides()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, failRead);
        QFETCH(Decision, expected);
        kv::test::TestServices t;
        if (stored)
            t.settings.values.insert(QStringLiteral("display_name"), *stored);
        t.settings.failReads = failRead;
        // With the answer 20 ms away, the gate can be seen as Undecided after start() and the spy
        // is sure to be waiting when the decision comes.
        t.settings.delayMs = 20;

        StartupGateState gate;
        QSignalSpy decided(&gate, &StartupGateState::decisionChanged);
        gate.start();
        gate.start(); // only once
        QCOMPARE(gate.decision(), Decision::Undecided);
        QVERIFY(decided.wait(2000));
        QCOMPARE(gate.decision(), expected);
        QCOMPARE(t.settings.reads, 1);
        // The wait must time out: the second start() may not lead to another decision, just as it
        // may not cause a second read.
        QVERIFY(!decided.wait(100));
    }

    void gateGoneBeforeTheStoreAnswersChangesNothing()
    {
        kv::test::TestServices t;
        t.settings.delayMs = 50;
        auto *gate = new StartupGateState;
        QSignalSpy decided(gate, &StartupGateState::decisionChanged);
        gate->start();
        // Hides the gate while the read is under way. The answer comes after 50 ms and the wait
        // lasts 150 ms, so it has passed by the time the count is checked.
        gate->setShown(false);
        QTest::qWait(150);
        QCOMPARE(decided.count(), 0);
        QCOMPARE(gate->decision(), Decision::Undecided);
        delete gate;
    }

    void welcomeStoresTheTrimmedName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << QStringLiteral("Anne") << QStringLiteral("Anne");
        QTest::newRow("outer spaces trimmed, inner kept") << QStringLiteral("  Anne de Vries \t") << QStringLiteral("Anne de Vries");
        QTest::newRow("any letters") << QStringLiteral("Zoë 🙂") << QStringLiteral("Zoë 🙂");
    }
    void welcomeStoresTheTrimmedName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        kv::test::TestServices t;
        kv::WelcomeScreenState welcome;
        QSignalSpy finished(&welcome, &kv::WelcomeScreenState::finished);
        QSignalSpy snacks(&welcome, &kv::WelcomeScreenState::snackRequested);
        welcome.setProperty("name", typed);
        welcome.continueAction();
        // Busy is set before continueAction returns, while the write is still to finish.
        QVERIFY(welcome.busy());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(t.settings.values.value(QStringLiteral("display_name")), stored);
        QCOMPARE(snacks.count(), 0);
    }

    void welcomeRefusesABlankName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("    ");
    }
    void welcomeRefusesABlankName()
    {
        QFETCH(QString, typed);
        kv::test::TestServices t;
        kv::WelcomeScreenState welcome;
        QSignalSpy snacks(&welcome, &kv::WelcomeScreenState::snackRequested);
        welcome.setProperty("name", typed);
        welcome.continueAction();
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("Vul je naam in om verder te gaan."));
        QVERIFY(!welcome.busy());
        // The blank name is refused before the store is reached: one message, no busy state and no
        // write.
        QCOMPARE(t.settings.writes, 0);
    }

    void welcomeWriteFailureLetsTheUserTryAgain()
    {
        kv::test::TestServices t;
        t.settings.failWrites = true;
        kv::WelcomeScreenState welcome;
        QSignalSpy finished(&welcome, &kv::WelcomeScreenState::finished);
        QSignalSpy snacks(&welcome, &kv::WelcomeScreenState::snackRequested);
        welcome.setProperty("name", QStringLiteral("Anne"));
        welcome.continueAction();
        QTRY_COMPARE(snacks.count(), 1);
        // Busy has to be cleared after a failed write, or the second attempt below could not
        // start.
        QVERIFY(!welcome.busy());
        QCOMPARE(finished.count(), 0);

        t.settings.failWrites = false;
        // The same screen object tries again with the name it still holds; finished counts one
        // over both attempts.
        welcome.continueAction();
        QTRY_COMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStartupWelcome)
#include "tst_startup_welcome.moc"
