/*
 * Saves the typed name and reports the outcome to the view; m_busy turns away a second run while
 * the write is under way.
 */
#include "screens/welcome_screen_state.h"
#include "platform/settings_store.h"

namespace kv {

WelcomeScreenState::WelcomeScreenState(QObject *parent)
    : ScreenState(parent)
{
}

QCoro::Task<void> WelcomeScreenState::_continue()
{
    const QString name = m_name.trimmed();
    if (name.isEmpty()) {
        showSnack(QStringLiteral("Vul je naam in om verder te gaan."));
        co_return;
    }
    if (m_busy)
        co_return;
    m_busy = true;
    emit busyChanged();

    // Taken before the wait, because the page may go meanwhile; members are touched afterwards
    // only if it still holds.
    auto g = guard();
    try {
        co_await services().settings->write(QStringLiteral("display_name"), name);
    } catch (const StoreError &) {
        if (!g)
            co_return;
        // Let the user try again rather than leave the button disabled for good.
        m_busy = false;
        emit busyChanged();
        showSnack(QStringLiteral("Je naam kon niet worden opgeslagen. Probeer het opnieuw."));
        co_return;
    }
    if (!g)
        co_return;
    // m_busy stays set on success, so another tap cannot start a second write.
    emit finished();
}

} // namespace kv
