#include "process_tree.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace kv::bench {

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and brackets):
// [0] is the state, [1] the parent, [11] utime, [12] stime.
QList<QByteArray> statFields(int pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    // The last bracket, as the name may hold one too: "42 (a) b) S 7" gives "S", "7".
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return {};
    return line.mid(end + 2).trimmed().split(' ');
}

} // namespace

QList<int> processTree(int root)
{
    QHash<int, QList<int>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1)
            children[fields[1].toInt()].append(pid);
    }
    QList<int> tree{root};
    // The list grows while it is walked, so children of children follow; an index stays valid when
    // append reallocates.
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree.append(children.value(tree[i]));
    return tree;
}

QHash<int, double> cpuSecondsOf(const QList<int> &pids)
{
    const double tick = double(sysconf(_SC_CLK_TCK));
    QHash<int, double> cpu;
    for (int pid : pids) {
        const QList<QByteArray> fields = statFields(pid);
        // At 100 ticks a second, 250 user and 50 system ticks make 3 s.
        if (fields.size() > 12)
            cpu.insert(pid, (fields[11].toDouble() + fields[12].toDouble()) / tick);
    }
    return cpu;
}

double cpuSpent(const QHash<int, double> &earlier, const QHash<int, double> &later)
{
    double spent = 0;
    // From {7: 2.0, 8: 1.0} to {7: 2.5, 9: 0.3} is 0.8.
    for (auto it = later.begin(); it != later.end(); ++it)
        spent += it.value() - earlier.value(it.key(), 0);
    return spent;
}

namespace {

// The number a field of /proc/<pid>/status starts with; 0 when unreadable.
double statusNumber(int pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

} // namespace

double statusMB(int pid, const char *field)
{
    return statusNumber(pid, field) / 1024.0;
}

int threadCount(int pid)
{
    return int(statusNumber(pid, "Threads"));
}

double peakRssMB(const QList<int> &pids)
{
    double mb = 0;
    for (int pid : pids)
        mb += statusMB(pid, "VmHWM");
    return mb;
}

} // namespace kv::bench
