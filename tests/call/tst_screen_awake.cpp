// Keeping the screen awake over a real session bus (dbus-run-session), with this test playing
// the desktop's org.freedesktop.ScreenSaver service.
#include "platform/dbus_screen_awake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace kv;

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    uint nextCookie = 41;
public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls.append(QStringLiteral("Inhibit %1 / %2").arg(application, reason));
        return ++nextCookie;
    }
    void UnInhibit(uint cookie) { calls.append(QStringLiteral("UnInhibit %1").arg(cookie)); }
};

class TstScreenAwake : public QObject {
    Q_OBJECT
    FakeScreenSaver m_saver;

private slots:
    void withoutTheServiceNothingHappens()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        DBusScreenAwake awake(QStringLiteral("Kessmar Vergaderen"));
        awake.setEnabled(true);
        QTest::qWait(100);
        awake.setEnabled(false);
        QTest::qWait(50);
    }

    void inhibitsAndReleases()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_saver,
                                   QDBusConnection::ExportAllSlots));
        {
            DBusScreenAwake awake(QStringLiteral("Kessmar Vergaderen"));
            awake.setEnabled(true);
            awake.setEnabled(true); // a second "on" holds no second inhibition
            QTRY_COMPARE(m_saver.calls, QStringList{"Inhibit Kessmar Vergaderen / Videovergadering"});
            QTest::qWait(50);
            awake.setEnabled(false);
            QTRY_COMPARE(m_saver.calls.size(), 2);
            QCOMPARE(m_saver.calls.last(), QStringLiteral("UnInhibit 42"));

            // Off before the answer came: the inhibition is given back as soon as it arrives.
            awake.setEnabled(true);
            awake.setEnabled(false);
            QTRY_COMPARE(m_saver.calls.size(), 4);
            QCOMPARE(m_saver.calls.last(), QStringLiteral("UnInhibit 43"));

            // Still on when the call screen goes away: released by the destructor.
            awake.setEnabled(true);
            QTRY_COMPARE(m_saver.calls.size(), 5);
            QTest::qWait(50);
        }
        QTRY_COMPARE(m_saver.calls.size(), 6);
        QCOMPARE(m_saver.calls.last(), QStringLiteral("UnInhibit 44"));
    }
};

QTEST_MAIN(TstScreenAwake)
#include "tst_screen_awake.moc"
