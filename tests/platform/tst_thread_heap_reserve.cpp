// The start grows heaps for the threads that begin with the views' loading: a thread that
// starts allocating after the release finds its heap grown, one started without a reserve
// does not.
#include "platform/thread_heap_reserve.h"

#include <QFile>
#include <QTest>
#include <cstdlib>
#include <thread>

namespace {

// The size of the read-write mapping that holds `address` (a glibc heap is one mapping,
// read-write as far as it has been grown, the rest of its reservation inaccessible).
std::size_t writableMappingSize(const void *address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    const auto at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("rw"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quintptr from = range.value(0).toULongLong(nullptr, 16);
        const quintptr to = range.value(1).toULongLong(nullptr, 16);
        if (at >= from && at < to)
            return to - from;
    }
    return 0;
}

// Starts a thread that makes one small allocation: the size of its heap as grown so far.
std::size_t heapOfANewThread()
{
    std::size_t size = 0;
    std::thread([&size] {
        void *block = std::malloc(64);
        size = writableMappingSize(block);
        std::free(block);
    }).join();
    return size;
}

constexpr std::size_t kReserved = 6 << 20;

} // namespace

class TstThreadHeapReserve : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
#ifndef __GLIBC__
        QSKIP("heaps per thread are glibc's");
#endif
    }

    // First: every thread that ends leaves its heap, grown, for the next one.
    void aThreadWithoutAReserveGrowsItsHeapAsItGoes()
    {
        const std::size_t size = heapOfANewThread();
        QVERIFY(size > 0);
        QVERIFY2(size < kReserved / 2, qPrintable(QString::number(size)));
    }

    void aThreadStartedAfterTheReleaseFindsItsHeapGrown()
    {
        kv::ThreadHeapReserve reserve(1, kReserved);
        reserve.release();
        const std::size_t size = heapOfANewThread();
        QVERIFY2(size >= kReserved, qPrintable(QString::number(size)));
    }

    // Not released by hand: the reserve's end releases it.
    void theReserveReleasesWhenItEnds()
    {
        { kv::ThreadHeapReserve reserve(1, 2 * kReserved); }
        QVERIFY(heapOfANewThread() >= 2 * kReserved);
    }
};

QTEST_GUILESS_MAIN(TstThreadHeapReserve)
#include "tst_thread_heap_reserve.moc"
