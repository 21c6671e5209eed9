#pragma once
#include "platform/settings_store.h"

#include <QMap>

namespace kv {

// A JSON file readable only by its owner (0600), replaced atomically on each write.
class FileSettingsStore : public SettingsStore {
public:
    explicit FileSettingsStore(QString path);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    // Every text value in the file (none when there is no file). Raises StoreError.
    QMap<QString, QString> values() const;

private:
    QString m_path;
};

} // namespace kv
