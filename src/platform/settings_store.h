#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

namespace kv {

// Raised by a store operation that could not complete (locked keychain, refused access, I/O).
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The program's persistent key/value settings (display_name, host_secret, username, password).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or nullopt when the key was never written. Raises StoreError.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Replaces the value of key. Raises StoreError.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

} // namespace kv
