#pragma once
#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariant>
#include <QList>
#include <QVariantMap>
#include <coroutine>
#include <optional>
#include <qqmlintegration.h>

namespace kv {

// A question a screen operation puts to the view (a dialog, picker or sheet) and awaits.
// The view answers with accept(value) or cancel(); either ends the prompt once.
class Prompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by screen state objects")
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QVariantMap args READ args CONSTANT)
public:
    Prompt(QString kind, QVariantMap args, QObject *parent = nullptr);
    // A prompt that goes unanswered (its screen or view gone) ends as cancelled, so the
    // operation awaiting it resumes and finishes.
    ~Prompt() override;

    QString kind() const { return m_kind; }
    QVariantMap args() const { return m_args; }
    bool isDone() const { return m_done; }
    std::optional<QVariant> result() const { return m_result; }

    Q_INVOKABLE void accept(const QVariant &value = {});
    Q_INVOKABLE void cancel();

    // Waits until answered; nullopt when cancelled.
    QCoro::Task<std::optional<QVariant>> answer();

signals:
    void finished();

private:
    // Awaits the answer; the waiting operation resumes from the event loop once the prompt is
    // answered, cancelled or destroyed (never left suspended for good).
    struct Waiter {
        Prompt *prompt;
        bool await_ready() const noexcept { return prompt->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { prompt->m_waiters.append(waiter); }
        void await_resume() const noexcept {}
    };
    void finish();

    QList<std::coroutine_handle<>> m_waiters;
    QString m_kind;
    QVariantMap m_args;
    bool m_done = false;
    std::optional<QVariant> m_result;
};

} // namespace kv
