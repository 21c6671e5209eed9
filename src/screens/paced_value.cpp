#include "screens/paced_value.h"

namespace kv {

PacedValue::PacedValue(QObject *parent)
    : QObject(parent)
    , m_pace([this] { return show(); })
{
}

void PacedValue::setValue(const QVariant &value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged();
    m_pace.request();
}

void PacedValue::setInterval(int ms)
{
    if (m_pace.setInterval(ms))
        emit intervalChanged();
}

void PacedValue::setLongestInterval(int ms)
{
    if (m_pace.setLongestInterval(ms))
        emit longestIntervalChanged();
}

bool PacedValue::show()
{
    // A value that has returned to the shown one meanwhile (3, 4, 3) needs no signal.
    if (m_shown == m_value)
        return false;
    m_shown = m_value;
    emit shownChanged();
    return true;
}

} // namespace kv
