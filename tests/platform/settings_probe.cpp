// A second process for the settings tests: writes or checks one value through the same store
// the application uses. The value travels in KV_PROBE_VALUE and is never printed.
//   settings_probe write KEY   -> 0 on success, 3 on a store error
//   settings_probe check KEY   -> 0 equal, 1 different, 2 absent, 3 store error
//   settings_probe mode        -> prints "keychain" or "file"
#include "platform/keychain_settings_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kessmar-vergaderen"));
    const QStringList args = app.arguments();
    kv::KeychainSettingsStore store(QStringLiteral("nl.kessmar.vergaderen"),
                                    kv::KeychainSettingsStore::defaultFallbackPath());
    if (args.value(1) == QLatin1String("mode")) {
        std::puts(store.usesKeychain() ? "keychain" : "file");
        return 0;
    }
    const QString key = args.value(2);
    const QString value = qEnvironmentVariable("KV_PROBE_VALUE");
    try {
        if (args.value(1) == QLatin1String("write")) {
            QCoro::waitFor(store.write(key, value));
            return 0;
        }
        const auto stored = QCoro::waitFor(store.read(key));
        if (!stored)
            return 2;
        return *stored == value ? 0 : 1;
    } catch (const kv::StoreError &) {
        return 3;
    }
}
