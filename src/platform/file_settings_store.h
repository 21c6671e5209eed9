#pragma once
#include "platform/settings_store.h"

namespace kv {

// A JSON file readable only by its owner (0600), replaced atomically on each write.
class FileSettingsStore : public SettingsStore {
public:
    explicit FileSettingsStore(QString path);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

private:
    QString m_path;
};

} // namespace kv
