#include "screens/pace_gate.h"

namespace kv {

PaceGate::PaceGate(std::function<bool()> action, QObject *parent)
    : QObject(parent)
    , m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    // Precise: a run due on the interval should not come up to 5 % later.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PaceGate::runFolded);
}

bool PaceGate::setInterval(int ms)
{
    ms = qMax(0, ms);
    if (ms == m_interval)
        return false;
    m_interval = ms;
    m_current = ms;
    if (m_interval == 0)
        runNow();
    return true;
}

bool PaceGate::setLongestInterval(int ms)
{
    ms = qMax(0, ms);
    if (ms == m_longest)
        return false;
    m_longest = ms;
    m_current = qMin(m_current, qMax(m_interval, m_longest));
    return true;
}

void PaceGate::request()
{
    // Requests closer together than the base interval are one flood; a gap ends it.
    const bool quiet = !m_sinceRequest.isValid() || m_sinceRequest.elapsed() >= m_interval;
    m_sinceRequest.start();
    if (quiet)
        m_current = m_interval;
    const qint64 since = m_sinceRun.isValid() ? m_sinceRun.elapsed() : m_current;
    if (m_current > 0 && since < m_current) {
        if (!m_timer.isActive())
            m_timer.start(int(m_current - since));
        return;
    }
    // Due now: within a flood this is the folded run (the request came before the timer did).
    m_timer.stop();
    if (quiet)
        run();
    else
        runFolded();
}

void PaceGate::runNow()
{
    m_timer.stop();
    run();
}

void PaceGate::runFolded()
{
    if (run())
        m_current = qMin(m_current * 2, qMax(m_interval, m_longest));
}

bool PaceGate::run()
{
    if (!m_action())
        return false;
    m_sinceRun.start();
    return true;
}

} // namespace kv
