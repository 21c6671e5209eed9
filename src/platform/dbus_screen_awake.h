#pragma once
#include "platform/screen_awake.h"

#include <QObject>
#include <QString>
#include <optional>

namespace kv {

// Keeps the screen awake on Linux desktops through org.freedesktop.ScreenSaver's Inhibit and
// UnInhibit on the session bus. Without a session bus or such a service it does nothing.
class DBusScreenAwake : public QObject, public ScreenAwake {
    Q_OBJECT
public:
    explicit DBusScreenAwake(QString applicationName, QObject *parent = nullptr);
    ~DBusScreenAwake() override;

    void setEnabled(bool on) override;

private:
    void inhibit();
    void release();

    QString m_appName;
    bool m_wanted = false;
    bool m_pending = false;       // an Inhibit call is on its way
    std::optional<uint> m_cookie; // held inhibition
};

} // namespace kv
