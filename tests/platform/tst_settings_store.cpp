// The settings store against a real Secret Service (run under scripts/with-secret-service),
// and its user-only file fallback.
#include "platform/file_settings_store.h"
#include "platform/keychain_settings_store.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using kv::KeychainSettingsStore;

namespace {

// These tests write values through one store and read them back through another, or through the
// settings_probe program, to show where the values really are kept. The keychain tests need a
// running Secret Service; the fallback test hides it from the probe by changing only the child's
// environment. Message texts are gathered in g_messages while a handler is installed, so a test
// can check that the store logged nothing. Tests in the main service share its stored keys, and
// the move into the keychain uses a service name of its own.
QStringList g_messages;
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_messages.append(msg);
}

QString probePath()
{
    // The probe is expected in the same directory as this test program.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/settings_probe");
}

// Gives the probe's exit code, 0 to 3 by its own rules, or -1 when it did not start or did not
// finish within 30 seconds. The value goes in through the environment, so it is not on the child's
// command line.
int runProbe(const QStringList &args, const QString &value, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    // A copy, so the caller's environment does not keep the value.
    auto e = env;
    e.insert(QStringLiteral("KV_PROBE_VALUE"), value);
    p.setProcessEnvironment(e);
    p.start(probePath(), args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitCode();
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The probe sets the same name, and the fallback file checked below lies in a folder
        // called after it. Both processes must agree on it to mean the same file.
        QCoreApplication::setApplicationName(QStringLiteral("kessmar-vergaderen"));
    }

    void keychainIsUsedWhenASecretServiceRuns()
    {
        KeychainSettingsStore store(QStringLiteral("nl.kessmar.vergaderen"), KeychainSettingsStore::defaultFallbackPath());
        QVERIFY2(store.usesKeychain(), "run this test under scripts/with-secret-service");
    }

    void roundTripWithoutDisturbingOtherKeysOrLogging()
    {
        KeychainSettingsStore store(QStringLiteral("nl.kessmar.vergaderen"), KeychainSettingsStore::defaultFallbackPath());
        // The last two characters take two and three bytes in UTF-8, so a store that mangles text
        // outside ASCII fails the comparison.
        const QString secret = QStringLiteral("geheim-wachtwoord-é€");
        g_messages.clear();
        // The recording handler covers the store calls only. It is put back before the first
        // check, because a failing check returns at once and would leave it installed for the
        // tests that follow.
        const auto previous = qInstallMessageHandler(recordMessage);
        QCoro::waitFor(store.write(QStringLiteral("display_name"), QStringLiteral("Anne de Vries")));
        QCoro::waitFor(store.write(QStringLiteral("host_secret"), secret));
        const auto name = QCoro::waitFor(store.read(QStringLiteral("display_name")));
        const auto host = QCoro::waitFor(store.read(QStringLiteral("host_secret")));
        const auto never = QCoro::waitFor(store.read(QStringLiteral("password")));
        qInstallMessageHandler(previous);

        QCOMPARE(name.value_or(QStringLiteral("<absent>")), QStringLiteral("Anne de Vries"));
        QCOMPARE(host.value_or(QStringLiteral("<absent>")), secret);
        QVERIFY(!never.has_value());
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(u'\n')));
        // Nothing went to the plaintext fallback.
        QVERIFY(!QFileInfo::exists(KeychainSettingsStore::defaultFallbackPath()));
    }

    void valueSurvivesIntoANewProcess()
    {
        // The writing process has ended before the checking one starts, so the value can only come
        // from the store.
        QCOMPARE(runProbe({QStringLiteral("write"), QStringLiteral("username")}, QStringLiteral("jan@example")), 0);
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("username")}, QStringLiteral("jan@example")), 0);
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("username")}, QStringLiteral("iemand anders")), 1);
        // The value passed is empty, yet the answer is 2 and not 0: the probe tests for absence
        // before it compares.
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("never_written")}, QString()), 2);
    }

    void withoutAnyKeychainServiceFallsBackToAUserOnlyFile()
    {
        QTemporaryDir home;
        auto env = QProcessEnvironment::systemEnvironment();
        // The address names a socket that does not exist in the new directory, so the child finds
        // no session bus. The config directory moves there as well, which keeps the fallback file
        // out of the user's own settings.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        QProcess mode;
        mode.setProcessEnvironment(env);
        mode.start(probePath(), {QStringLiteral("mode")});
        QVERIFY(mode.waitForFinished(30000));
        QCOMPARE(mode.readAllStandardOutput().trimmed(), QByteArray("file"));

        // Both runs need the same altered environment; with the normal one the probe would look in
        // the keychain.
        QCOMPARE(runProbe({QStringLiteral("write"), QStringLiteral("host_secret")}, QStringLiteral("s3cret"), env), 0);
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("host_secret")}, QStringLiteral("s3cret"), env), 0);
        const QFileInfo file(home.path() + QStringLiteral("/kessmar-vergaderen/settings.json"));
        QVERIFY(file.exists());
        // Only the group and other bits are kept by the mask. Mode 0600 leaves nothing and passes,
        // while 0640 would leave ReadGroup and fail.
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
    }

    // Values written while no keychain was there move into it once one is; the plaintext file
    // goes. A damaged file is left alone and does not get in the way.
    void fallbackValuesMoveIntoTheKeychain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // The main service already holds host_secret and display_name from another test; a
        // separate name keeps those from answering here.
        const QString service = QStringLiteral("nl.kessmar.vergaderen.overstap");
        kv::FileSettingsStore earlier(path);
        QCoro::waitFor(earlier.write(QStringLiteral("host_secret"), QStringLiteral("oud-wachtwoord")));
        QCoro::waitFor(earlier.write(QStringLiteral("display_name"), QStringLiteral("Uit het bestand")));

        KeychainSettingsStore store(service, path);
        QVERIFY(store.usesKeychain());
        // One key is asked for, but by the time this read is done both have moved and the file is
        // gone, as the next checks show.
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("Uit het bestand"));
        QVERIFY(!QFileInfo::exists(path));
        // In the keychain itself: a store without that file finds both.
        KeychainSettingsStore later(service, dir.filePath(QStringLiteral("nooit.json")));
        // No file is ever made at this store's fallback path, so both answers must come from the
        // keychain.
        QCOMPARE(QCoro::waitFor(later.read(QStringLiteral("host_secret"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("oud-wachtwoord"));
        QCOMPARE(QCoro::waitFor(later.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("Uit het bestand"));

        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("{kapot") == 6);
        // Closing flushes the six bytes to disk before the next store looks at the path.
        damaged.close();
        KeychainSettingsStore third(service, path);
        QCOMPARE(QCoro::waitFor(third.read(QStringLiteral("host_secret"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("oud-wachtwoord"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("{kapot"));
    }

    // The read started early answers the first reads of its keys, from the keychain or from a
    // fallback file it moved in; once a key is written, reads answer the new value.
    void earlyReadAnswersUntilAKeyIsWritten_data()
    {
        QTest::addColumn<bool>("inFile");
        QTest::newRow("in the keychain") << false;
        QTest::newRow("in a fallback file") << true;
    }
    void earlyReadAnswersUntilAKeyIsWritten()
    {
        QFETCH(bool, inFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        const QString service = QStringLiteral("nl.kessmar.vergaderen.vroeg");
        if (inFile) {
            KeychainSettingsStore cleared(service, dir.filePath(QStringLiteral("nooit.json")));
            QCoro::waitFor(cleared.write(QStringLiteral("display_name"), QString()));
            QCoro::waitFor(kv::FileSettingsStore(path).write(QStringLiteral("display_name"), QStringLiteral("Uit het bestand")));
        } else {
            KeychainSettingsStore earlier(service, path);
            QCoro::waitFor(earlier.write(QStringLiteral("display_name"), QStringLiteral("Uit het bestand")));
        }
        const QString expected = QStringLiteral("Uit het bestand");

        KeychainSettingsStore store(service, path);
        store.readEarly({QStringLiteral("display_name"), QStringLiteral("never_written")});
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")), expected);
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")), expected);
        QVERIFY(!QCoro::waitFor(store.read(QStringLiteral("never_written"))).has_value());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(store.usesKeychain());

        QCoro::waitFor(store.write(QStringLiteral("display_name"), QStringLiteral("Nieuw")));
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("Nieuw"));
        KeychainSettingsStore later(service, path);
        QCOMPARE(QCoro::waitFor(later.read(QStringLiteral("display_name"))).value_or(QStringLiteral("<absent>")),
                 QStringLiteral("Nieuw"));
    }

    // Without a keychain, a damaged settings file makes the early read fail, and that failure
    // reaches the reader instead of passing for "never written".
    void earlyReadCarriesAFailureToTheReader()
    {
        QTemporaryDir home;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/kessmar-vergaderen")));
        QFile damaged(home.path() + QStringLiteral("/kessmar-vergaderen/settings.json"));
        QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("{kapot") == 6);
        damaged.close();
        env.insert(QStringLiteral("KV_PROBE_EARLY"), QStringLiteral("1"));
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("display_name")}, QStringLiteral("x"), env), 3);
        env.remove(QStringLiteral("KV_PROBE_EARLY"));
        QCOMPARE(runProbe({QStringLiteral("check"), QStringLiteral("display_name")}, QStringLiteral("x"), env), 3);
    }

    void fileStoreKeepsEarlierKeysAndRefusesADamagedFile()
    {
        QTemporaryDir dir;
        // The folder "sub" does not exist yet; the first write has to create it.
        const QString path = dir.path() + QStringLiteral("/sub/settings.json");
        kv::FileSettingsStore store(path);
        QCoro::waitFor(store.write(QStringLiteral("display_name"), QStringLiteral("Piet")));
        QCoro::waitFor(store.write(QStringLiteral("host_secret"), QStringLiteral("x")));
        // Read after the second write, so a store that replaced the file with just the newest key
        // would fail here.
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("display_name"))).value_or(QString()), QStringLiteral("Piet"));

        // A damaged file is an error, and is not silently overwritten.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{not json");
        f.close();
        // (QCoro::waitFor cannot carry an exception out, so catch inside a coroutine.)
        auto readFails = [&]() -> QCoro::Task<bool> {
            try {
                co_await store.read(QStringLiteral("display_name"));
            } catch (const kv::StoreError &) {
                co_return true;
            }
            // Reached when the read returns normally, so treating the damaged file as an empty
            // store makes the test fail.
            co_return false;
        };
        auto writeFails = [&]() -> QCoro::Task<bool> {
            try {
                co_await store.write(QStringLiteral("password"), QStringLiteral("p"));
            } catch (const kv::StoreError &) {
                co_return true;
            }
            co_return false;
        };
        // Both lambdas are named locals because their coroutines reach the store through the
        // closure, which has to live until the wait is over.
        QVERIFY(QCoro::waitFor(readFails()));
        QVERIFY(QCoro::waitFor(writeFails()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The bytes are unchanged, so the refused write failed before it touched the file.
        QCOMPARE(f.readAll(), QByteArray("{not json"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
