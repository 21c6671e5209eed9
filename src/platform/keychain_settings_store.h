#pragma once
#include "platform/settings_store.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

class QThread;

namespace kv {

// Settings in the platform keychain (Secret Service, Credential Manager, Keychain), under the
// application's identifier as service name. Where no keychain service exists at all (a minimal
// Linux box without a Secret Service), values go to a user-only file instead; a keychain that is
// there but locked or refusing is an error, never a reason to write plaintext. Once a keychain
// is there, values an earlier session left in that file move into it and the file goes.
class KeychainSettingsStore : public SettingsStore {
public:
    // fallbackPath: the file used when no keychain service is reachable.
    explicit KeychainSettingsStore(QString service, QString fallbackPath);
    ~KeychainSettingsStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    // Starts reading `keys` at once on a thread of its own, so that the keychain's connection
    // and session set-up run beside whatever the caller does next. Every operation waits for
    // that read to end; until a key is written, its reads answer what the early read found
    // (a failure: only the first read). Call once, before any other operation.
    void readEarly(QStringList keys);

    // Whether this store uses the keychain (decided once, at first use).
    bool usesKeychain();
    static QString defaultFallbackPath();

private:
    struct EarlyRead {
        bool keychain = false;
        QMap<QString, std::optional<QString>> values;
        QMap<QString, QString> errors;
    };
    static EarlyRead readNow(const QString &service, const QString &fallbackPath, const QStringList &keys);
    QCoro::Task<void> finishEarlyRead();

    // Moves the fallback file's values into the keychain, then deletes the file; on any
    // failure the file stays (and is tried again at the next use).
    QCoro::Task<void> adoptFallback();
    QCoro::Task<std::optional<QString>> readKeychain(QString key);
    QCoro::Task<void> writeKeychain(QString key, QString value);

    QString m_service;
    bool m_adopting = false;
    bool m_adopted = false;
    QString m_fallbackPath;
    std::optional<bool> m_keychain;
    QFuture<EarlyRead> m_early;
    std::unique_ptr<QThread> m_earlyThread;
    EarlyRead m_earlyFound; // taken over from m_early once it ended
};

} // namespace kv
