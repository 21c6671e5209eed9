/*
 * Serves settings from a hash, after an optional wait on a single-shot timer. Calls are counted
 * before the wait; the failure flags and the hash are consulted after it, so a test can change
 * them while an operation is pending.
 */
#include "memory_settings_store.h"

#include <QCoroTimer>
#include <QTimer>

namespace kv::test {

QCoro::Task<std::optional<QString>> MemorySettingsStore::read(QString key)
{
    ++reads;
    readKeys.append(key);
    if (delayMs > 0) {
        QTimer t;
        t.setSingleShot(true);
        t.start(delayMs);
        co_await t;
    }
    if (failReads)
        throw StoreError("read refused");
    // A missing key gives nullopt, a stored empty string gives that string.
    if (!values.contains(key))
        co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<void> MemorySettingsStore::write(QString key, QString value)
{
    ++writes;
    if (delayMs > 0) {
        QTimer t;
        t.setSingleShot(true);
        t.start(delayMs);
        co_await t;
    }
    if (failWrites)
        throw StoreError("write refused");
    values.insert(key, value);
}

} // namespace kv::test
