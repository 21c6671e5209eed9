#include "platform/keychain_settings_store.h"
#include "platform/file_settings_store.h"
#include "platform/platform_log.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFile>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <qt6keychain/keychain.h>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

namespace kv {

namespace {

// On Linux the keychain is the Secret Service on the session bus. It counts as reachable when
// the bus is there and a provider is running or can be started for org.freedesktop.secrets.
bool keychainServiceReachable()
{
#if defined(Q_OS_LINUX)
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    // A provider that is not running yet still counts if the bus can start it on demand.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
#else
    return true;
#endif
}

// Gives a fixed phrase for the StoreError text, so neither key nor value ends up in it.
QString describe(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("keychain refused access");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("no keychain available");
    default:
        return QStringLiteral("keychain error");
    }
}

} // namespace

KeychainSettingsStore::KeychainSettingsStore(QString service, QString fallbackPath)
    : m_service(std::move(service))
    , m_fallbackPath(std::move(fallbackPath))
{
}

KeychainSettingsStore::~KeychainSettingsStore()
{
    // A keychain waiting for its user (an unlock prompt) must not hold up the exit for long.
    if (m_earlyThread && !m_earlyThread->wait(QDeadlineTimer(3000))) {
        qCWarning(lcSettings) << "early settings read still waiting at exit";
        (void)m_earlyThread.release();
    }
}

void KeychainSettingsStore::readEarly(QStringList keys)
{
    if (m_earlyThread || m_keychain)
        return;
    auto promise = std::make_shared<QPromise<EarlyRead>>();
    m_early = promise->future();
    promise->start();
    m_earlyThread.reset(QThread::create([promise, service = m_service, path = m_fallbackPath, keys = std::move(keys)] {
        promise->addResult(readNow(service, path, keys));
        promise->finish();
    }));
    m_earlyThread->setObjectName(QStringLiteral("settings read"));
    m_earlyThread->start();
}

// On the early read's own thread, with a store of its own: the keychain jobs run in that
// thread's event loop.
KeychainSettingsStore::EarlyRead KeychainSettingsStore::readNow(const QString &service, const QString &fallbackPath,
                                                                const QStringList &keys)
{
    KeychainSettingsStore store(service, fallbackPath);
    EarlyRead found;
    found.keychain = store.usesKeychain();
    for (const QString &key : keys) {
        // QCoro::waitFor cannot carry an exception out: the failure is kept inside.
        auto readOne = [&]() -> QCoro::Task<void> {
            try {
                found.values.insert(key, co_await store.read(key));
            } catch (const StoreError &error) {
                found.errors.insert(key, QString::fromStdString(error.what()));
            }
        };
        QCoro::waitFor(readOne());
    }
    return found;
}

QCoro::Task<void> KeychainSettingsStore::finishEarlyRead()
{
    if (!m_earlyThread)
        co_return;
    if (!m_early.isFinished())
        co_await m_early;
    // Another operation may have taken the result over while this one waited.
    if (!m_earlyThread)
        co_return;
    m_earlyFound = m_early.result();
    m_early = {};
    m_earlyThread->wait();
    m_earlyThread.reset();
    if (!m_keychain)
        m_keychain = m_earlyFound.keychain;
    qCDebug(lcSettings) << "early read found" << m_earlyFound.values.size() << "values," << m_earlyFound.errors.size() << "failures";
}

QString KeychainSettingsStore::defaultFallbackPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/settings.json");
}

bool KeychainSettingsStore::usesKeychain()
{
    // The answer holds for the life of this object: a keychain service that appears later is not
    // noticed by it.
    if (!m_keychain) {
        m_keychain = keychainServiceReachable();
        qCDebug(lcSettings) << (*m_keychain ? "using the keychain" : "no keychain: using the fallback file");
    }
    return *m_keychain;
}

QCoro::Task<std::optional<QString>> KeychainSettingsStore::read(QString key)
{
    co_await finishEarlyRead();
    if (const auto error = m_earlyFound.errors.constFind(key); error != m_earlyFound.errors.cend()) {
        const std::string text = error->toStdString();
        m_earlyFound.errors.erase(error);
        throw StoreError(text);
    }
    if (const auto found = m_earlyFound.values.constFind(key); found != m_earlyFound.values.cend())
        co_return *found;
    if (!usesKeychain()) {
        FileSettingsStore file(m_fallbackPath);
        co_return co_await file.read(key);
    }
    co_await adoptFallback();
    std::optional<QString> value = co_await readKeychain(key);
    // While another operation is still moving the file over, its value counts.
    if (!value && QFile::exists(m_fallbackPath)) {
        try {
            value = FileSettingsStore(m_fallbackPath).values().value(key);
            if (value->isNull())
                value.reset();
        } catch (const StoreError &) {
            value.reset();
        }
    }
    co_return value;
}

QCoro::Task<void> KeychainSettingsStore::write(QString key, QString value)
{
    co_await finishEarlyRead();
    // Whatever the write's outcome, the early value of this key no longer answers reads.
    m_earlyFound.values.remove(key);
    m_earlyFound.errors.remove(key);
    if (!usesKeychain()) {
        FileSettingsStore file(m_fallbackPath);
        co_await file.write(key, value);
        co_return;
    }
    co_await adoptFallback();
    co_await writeKeychain(key, value);
}

QCoro::Task<void> KeychainSettingsStore::adoptFallback()
{
    // m_adopting turns away a second operation that arrives while the loop below is suspended; it
    // carries on without waiting for the move.
    if (m_adopted || m_adopting || !QFile::exists(m_fallbackPath))
        co_return;
    m_adopting = true;
    bool moved = true;
    try {
        const QMap<QString, QString> values = FileSettingsStore(m_fallbackPath).values();
        // The file's values are the newer ones: it is only written while no keychain is there.
        for (auto it = values.begin(); it != values.end(); ++it)
            co_await writeKeychain(it.key(), it.value());
    } catch (const StoreError &) {
        moved = false; // a damaged file or a refusing keychain: nothing is lost, the file stays
    }
    // The file goes only after each value has been written. If the second of three writes fails,
    // the file stays whole and the next attempt writes all three again.
    if (moved)
        moved = QFile::remove(m_fallbackPath);
    qCDebug(lcSettings) << (moved ? "fallback file moved into the keychain" : "fallback file kept");
    // After a failure this stays false, so the next read or write tries the move again.
    m_adopted = moved;
    m_adopting = false;
}

QCoro::Task<std::optional<QString>> KeychainSettingsStore::readKeychain(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    // The job lives in the coroutine frame and is destroyed with it, so it must not delete itself
    // as well.
    job.setAutoDelete(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    // A key that was never stored is an ordinary result, unlike a locked or refusing keychain,
    // which raises.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw StoreError(describe(job.error()).toStdString());
    co_return job.textData();
}

QCoro::Task<void> KeychainSettingsStore::writeKeychain(QString key, QString value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setKey(key);
    job.setTextData(value);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    // Raising here also ends the loop in adoptFallback(), which then keeps the file.
    if (job.error() != QKeychain::NoError)
        throw StoreError(describe(job.error()).toStdString());
}

} // namespace kv
