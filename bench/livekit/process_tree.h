#pragma once
// What a process and everything it started spend, read from /proc: CPU time per process and
// peak resident memory (VmHWM).
#include <QHash>
#include <QList>

namespace kv::bench {

// root and its descendants, as they are now.
QList<int> processTree(int root);

// CPU seconds (user + system) of each process of the tree so far.
QHash<int, double> cpuSecondsOf(const QList<int> &pids);

// CPU seconds the tree spent between two readings; a process that is new in `later` counts
// from 0, one that ended in between is lost (its children's time is not collected here).
double cpuSpent(const QHash<int, double> &earlier, const QHash<int, double> &later);

// Sum of the peak resident sizes (VmHWM) of the processes, in MB. Pages shared between
// processes count once for each of them.
double peakRssMB(const QList<int> &pids);

// One size field of /proc/<pid>/status ("VmRSS", "VmHWM", …) in MB; 0 when unreadable.
double statusMB(int pid, const char *field);

// The threads the process has now; 0 when unreadable.
int threadCount(int pid);

} // namespace kv::bench
