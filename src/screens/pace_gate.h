#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace kv {

// Runs an action at once after a quiet spell, then at most once per interval: requests that
// come sooner are folded into one run at the end of the interval. The action says whether it
// did anything; only a run that did starts a new interval.
// A flood that goes on stretches the interval: each folded run doubles it, up to the longest
// interval, and the first request after a quiet spell (no request for one base interval)
// brings it back to the base.
class PaceGate : public QObject {
    Q_OBJECT
public:
    explicit PaceGate(std::function<bool()> action, QObject *parent = nullptr);

    int interval() const { return m_interval; }
    // False when it was that already. A new interval of 0 runs what waits at once.
    bool setInterval(int ms);
    // How far a flood may stretch the interval; never less than the interval itself.
    int longestInterval() const { return m_longest; }
    bool setLongestInterval(int ms);
    // The interval in force now.
    int currentInterval() const { return m_current; }
    // Runs now or at the end of the current interval.
    void request();
    // Runs now, whatever the pace (a waiting run is folded into this one).
    void runNow();
    // Drops a waiting run.
    void cancel() { m_timer.stop(); }
    bool waiting() const { return m_timer.isActive(); }

private:
    void runFolded();
    bool run();

    std::function<bool()> m_action;
    QTimer m_timer;
    QElapsedTimer m_sinceRun;
    QElapsedTimer m_sinceRequest;
    int m_interval = 0;
    int m_longest = 0;
    int m_current = 0;
};

} // namespace kv
