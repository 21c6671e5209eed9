// A second process for the settings tests: writes or checks one value through the same store
// the application uses. The value travels in KV_PROBE_VALUE and is never printed.
//   settings_probe write KEY   -> 0 on success, 3 on a store error
//   settings_probe check KEY   -> 0 equal, 1 different, 2 absent, 3 store error
//   settings_probe mode        -> prints "keychain" or "file"
// With KV_PROBE_EARLY set, write and check read KEY early first, as the application does.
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
    if (qEnvironmentVariableIsSet("KV_PROBE_EARLY"))
        store.readEarly({key});
    // QCoro::waitFor cannot carry an exception out: the coroutine answers the failure itself.
    auto run = [&]() -> QCoro::Task<int> {
        try {
            if (args.value(1) == QLatin1String("write")) {
                co_await store.write(key, value);
                co_return 0;
            }
            const auto stored = co_await store.read(key);
            if (!stored)
                co_return 2;
            co_return *stored == value ? 0 : 1;
        } catch (const kv::StoreError &) {
            co_return 3;
        }
    };
    return QCoro::waitFor(run());
}
