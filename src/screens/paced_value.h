#pragma once
#include "screens/pace_gate.h"

#include <QObject>
#include <QVariant>
#include <qqmlintegration.h>

namespace kv {

// A value as a view shows it when it may change many times a second (a count that rises with
// every chat message): `shown` follows `value` at once after a quiet spell, then at most every
// `interval` ms (stretched up to `longestInterval` while the changes go on), always ending on
// the latest value. Each change the view draws costs a frame.
class PacedValue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int longestInterval READ longestInterval WRITE setLongestInterval NOTIFY longestIntervalChanged)
    Q_PROPERTY(QVariant shown READ shown NOTIFY shownChanged)
public:
    explicit PacedValue(QObject *parent = nullptr);

    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);
    int interval() const { return m_pace.interval(); }
    void setInterval(int ms);
    int longestInterval() const { return m_pace.longestInterval(); }
    void setLongestInterval(int ms);
    QVariant shown() const { return m_shown; }

signals:
    void valueChanged();
    void intervalChanged();
    void longestIntervalChanged();
    void shownChanged();

private:
    bool show();

    QVariant m_value;
    QVariant m_shown;
    PaceGate m_pace;
};

} // namespace kv
