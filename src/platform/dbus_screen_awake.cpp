#include "platform/dbus_screen_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kv {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

DBusScreenAwake::DBusScreenAwake(QString applicationName, QObject *parent)
    : QObject(parent)
    , m_appName(std::move(applicationName))
{
}

DBusScreenAwake::~DBusScreenAwake()
{
    m_wanted = false;
    release();
}

void DBusScreenAwake::setEnabled(bool on)
{
    m_wanted = on;
    if (on)
        inhibit();
    else
        release();
}

void DBusScreenAwake::inhibit()
{
    if (m_cookie || m_pending)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // a desktop without a session bus: nothing to inhibit
    // Without the service the call fails and nothing is held.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << m_appName << QStringLiteral("Videovergadering");
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return;
        m_cookie = reply.value();
        // Switched off while the call was on its way: give the inhibition back at once.
        if (!m_wanted)
            release();
    });
}

void DBusScreenAwake::release()
{
    if (!m_cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    m_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}

} // namespace kv
