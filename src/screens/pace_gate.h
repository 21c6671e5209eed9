#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace kv {

// Runs an action at once after a quiet spell, then at most once per interval: requests that
// come sooner are folded into one run at the end of the interval. The action says whether it
// did anything; only a run that did starts a new interval.
class PaceGate : public QObject {
    Q_OBJECT
public:
    explicit PaceGate(std::function<bool()> action, QObject *parent = nullptr);

    int interval() const { return m_interval; }
    // False when it was that already. A new interval of 0 runs what waits at once.
    bool setInterval(int ms);
    // Runs now or at the end of the current interval.
    void request();
    // Runs now, whatever the pace (a waiting run is folded into this one).
    void runNow();
    // Drops a waiting run.
    void cancel() { m_timer.stop(); }
    bool waiting() const { return m_timer.isActive(); }

private:
    std::function<bool()> m_action;
    QTimer m_timer;
    QElapsedTimer m_sinceRun;
    int m_interval = 0;
};

} // namespace kv
