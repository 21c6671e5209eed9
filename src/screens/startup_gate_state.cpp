#include "screens/startup_gate_state.h"
#include "platform/settings_store.h"

namespace kv {

StartupGateState::StartupGateState(QObject *parent)
    : ScreenState(parent)
{
}

void StartupGateState::start()
{
    if (m_started)
        return;
    m_started = true;
    _check();
}

QCoro::Task<void> StartupGateState::_check()
{
    auto g = guard();
    QString name;
    bool readFailed = false;
    try {
        name = (co_await services().settings->read(QStringLiteral("display_name"))).value_or(QString());
    } catch (const StoreError &) {
        // Never leave the user on a spinner: an unreadable store counts as "no name yet".
        readFailed = true;
    }
    if (!g)
        co_return;
    // Not trimmed: any stored value is a name (the screens store trimmed names only).
    m_decision = (!readFailed && !name.isEmpty()) ? Decision::HasName : Decision::NoName;
    emit decisionChanged();
}

} // namespace kv
