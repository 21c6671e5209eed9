/*
 * Decides for each request whether the action runs now or when a single timer ends. m_sinceRun
 * counts from the last run that did something, and each path to the action goes through runNow,
 * which also drops a waiting timer.
 */
#include "screens/pace_gate.h"

namespace kv {

PaceGate::PaceGate(std::function<bool()> action, QObject *parent)
    : QObject(parent)
    , m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    // Precise: a run due on the interval should not come up to 5 % later.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PaceGate::runNow);
}

bool PaceGate::setInterval(int ms)
{
    ms = qMax(0, ms);
    if (ms == m_interval)
        return false;
    m_interval = ms;
    if (m_interval == 0)
        runNow();
    return true;
}

void PaceGate::request()
{
    // Before the first counted run the whole interval is taken as passed. With an interval of 100
    // and 30 ms gone, the timer gets 70.
    const qint64 since = m_sinceRun.isValid() ? m_sinceRun.elapsed() : m_interval;
    if (m_interval <= 0 || since >= m_interval)
        runNow();
    else if (!m_timer.isActive())
        m_timer.start(int(m_interval - since));
}

void PaceGate::runNow()
{
    m_timer.stop();
    if (m_action())
        m_sinceRun.restart();
}

} // namespace kv
