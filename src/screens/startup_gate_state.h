#pragma once
#include "screens/screen_state.h"

namespace kv {

// Decides once per start whether the welcome screen or the hub comes first.
class StartupGateState : public kv::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Decision decision READ decision NOTIFY decisionChanged)
public:
    enum class Decision { Undecided, HasName, NoName };
    Q_ENUM(Decision)

    explicit StartupGateState(QObject *parent = nullptr);
    Decision decision() const { return m_decision; }

    // Starts the check; the view calls this once when the gate is created.
    Q_INVOKABLE void start();
    QCoro::Task<void> _check();

signals:
    void decisionChanged();

private:
    Decision m_decision = Decision::Undecided;
    bool m_started = false;
};

} // namespace kv
