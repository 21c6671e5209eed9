#pragma once
#include "platform/settings_store.h"

#include <QString>
#include <memory>

namespace kv {

// Settings in the platform keychain (Secret Service, Credential Manager, Keychain), under the
// application's identifier as service name. Where no keychain service exists at all (a minimal
// Linux box without a Secret Service), values go to a user-only file instead; a keychain that is
// there but locked or refusing is an error, never a reason to write plaintext.
class KeychainSettingsStore : public SettingsStore {
public:
    // fallbackPath: the file used when no keychain service is reachable.
    explicit KeychainSettingsStore(QString service, QString fallbackPath);
    ~KeychainSettingsStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    // Whether this store uses the keychain (decided once, at first use).
    bool usesKeychain();
    static QString defaultFallbackPath();

private:
    QString m_service;
    QString m_fallbackPath;
    std::optional<bool> m_keychain;
};

} // namespace kv
