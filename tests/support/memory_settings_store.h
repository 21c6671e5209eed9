#pragma once
#include "platform/settings_store.h"

#include <QHash>
#include <QStringList>

namespace kv::test {

// Settings in memory; can be told to fail, and counts its operations.
class MemorySettingsStore : public SettingsStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    QHash<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    QStringList readKeys; // in the order asked
    int writes = 0;
    // When set, operations wait this long (ms) before answering.
    int delayMs = 0;
};

} // namespace kv::test
