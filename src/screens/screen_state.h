#pragma once
#include "platform/app_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <optional>
#include <qqmlintegration.h>

namespace kv {

class Prompt;

// Base of every screen's state object. The screen's QML page owns it; "shown" stays true
// while the page is on the navigation stack (also when another page covers it) and turns
// false when the page goes. Operations check stillShown() after every wait.
class ScreenState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    explicit ScreenState(QObject *parent = nullptr);

    bool shown() const { return m_shown; }
    void setShown(bool shown);

    AppServices &services() const { return *m_services; }

    // A weak handle that coroutines keep across waits.
    class Guard {
    public:
        explicit Guard(ScreenState *s) : m_state(s) {}
        bool stillShown() const { return m_state && m_state->shown(); }
        explicit operator bool() const { return stillShown(); }
    private:
        QPointer<ScreenState> m_state;
    };
    Guard guard() { return Guard(this); }

signals:
    void shownChanged();
    // A transient message for the view's queue (4 s each, in turn).
    void snackRequested(const QString &text);
    // A dialog, picker or sheet the view must show and answer.
    void promptRequested(kv::Prompt *prompt);

protected:
    // Shows a transient message, only while the screen is shown.
    void showSnack(const QString &text);
    // Puts a question to the view and waits; nullopt when cancelled, unanswered or gone.
    QCoro::Task<std::optional<QVariant>> ask(QString kind, QVariantMap args = {});

private:
    AppServices *m_services;
    bool m_shown = true;
};

} // namespace kv
