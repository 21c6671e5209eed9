#pragma once
#include "screens/screen_state.h"

namespace kv {

// First start: asks for the display name, stores it and moves on to the hub.
class WelcomeScreenState : public kv::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name MEMBER m_name NOTIFY nameChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    explicit WelcomeScreenState(QObject *parent = nullptr);
    bool busy() const { return m_busy; }

    Q_INVOKABLE void continueAction() { _continue(); }
    QCoro::Task<void> _continue();

signals:
    void nameChanged();
    void busyChanged();
    // The name is stored: the view replaces its route with the hub.
    void finished();
    // The name could not be stored; the view tells the user.
    void storeFailed();

private:
    QString m_name;
    bool m_busy = false;
};

} // namespace kv
