/*
 * Carries a screen's messages and questions to its view. ask() makes a prompt, hands it over by
 * signal and awaits the answer, while showSnack() drops messages once the page is gone.
 */
#include "screens/screen_state.h"
#include "screens/prompt.h"

#include <QMetaMethod>

namespace kv {

ScreenState::ScreenState(QObject *parent)
    : QObject(parent)
    , m_services(&AppServices::current())
{
}

void ScreenState::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    emit shownChanged();
}

void ScreenState::showSnack(const QString &text)
{
    if (m_shown)
        emit snackRequested(text);
}

QCoro::Task<std::optional<QVariant>> ScreenState::ask(QString kind, QVariantMap args)
{
    auto *prompt = new Prompt(std::move(kind), std::move(args), this);
    // The wait can outlast this object, whose destruction deletes the prompt as its child; then
    // nothing is left to delete.
    QPointer<Prompt> p(prompt);
    // A view that does not handle prompts must not leave the operation hanging.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ScreenState::promptRequested)))
        prompt->cancel();
    else
        emit promptRequested(prompt);
    auto result = co_await prompt->answer();
    if (p)
        p->deleteLater();
    co_return result;
}

} // namespace kv
