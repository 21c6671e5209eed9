// Where received files go, by the process environment and the user's XDG folders file.
#include "platform/downloads_location.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

// Each test sets HOME, XDG_CONFIG_HOME or USERPROFILE for its own process, calls
// userDownloadsFolder() and compares the path it gives. The temporary home is shared by the whole
// run, so init() puts the environment and the folders file back to a known start before each test.
class TestDownloadsLocation : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    void writeUserDirs(const QString &configHome, const QByteArray &text)
    {
        QDir().mkpath(configHome);
        QFile f(configHome + QStringLiteral("/user-dirs.dirs"));
        // A failing QVERIFY returns from this helper only; the calling test is marked failed but
        // runs on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    void init()
    {
        qunsetenv("USERPROFILE");
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", m_home.path().toUtf8());
        // The home outlives each test, so a file written by userDirsFolder() would otherwise still
        // decide the answer in later ones.
        QFile::remove(m_home.filePath(QStringLiteral(".config/user-dirs.dirs")));
    }

    void plainHomeDownloads()
    {
        QCOMPARE(userDownloadsFolder(), m_home.path() + QStringLiteral("/Downloads"));
    }

    void userDirsFolder()
    {
        writeUserDirs(m_home.filePath(QStringLiteral(".config")), "XDG_DOWNLOAD_DIR=\"$HOME/Binnengehaald\"\n");
        QCOMPARE(userDownloadsFolder(), m_home.path() + QStringLiteral("/Binnengehaald"));
    }

    void userDirsInXdgConfigHome()
    {
        const QString config = m_home.filePath(QStringLiteral("elders"));
        writeUserDirs(config, "XDG_DOWNLOAD_DIR=\"/srv/dl/\"\n");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // The trailing slash is dropped: "/srv/dl/" in the file comes out as "/srv/dl".
        QCOMPARE(userDownloadsFolder(), QStringLiteral("/srv/dl"));
    }

    void userProfileComesFirst()
    {
        qputenv("USERPROFILE", "/profiel");
        QCOMPARE(userDownloadsFolder(), QStringLiteral("/profiel/Downloads"));
    }

    void noHomeNoFolder()
    {
        qunsetenv("HOME");
        QCOMPARE(userDownloadsFolder(), QString());
        // With HOME valid again, the empty result below can come only from the empty USERPROFILE.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("USERPROFILE", ""); // set but empty: no further looking
        QCOMPARE(userDownloadsFolder(), QString());
    }
};

QTEST_GUILESS_MAIN(TestDownloadsLocation)
#include "tst_downloads_location.moc"
