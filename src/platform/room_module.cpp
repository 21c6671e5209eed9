#include "platform/room_module.h"

#include "platform/platform_log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

namespace kv::room {

RoomModule::RoomModule(QStringList candidates)
    : m_candidates(std::move(candidates))
{
}

RoomModule::~RoomModule()
{
    if (m_preparing) {
        m_stopping = true;
        m_preparing->wait();
    }
}

QString RoomModule::error() const
{
    QMutexLocker lock(&m_loading);
    return m_error;
}

QStringList RoomModule::defaultLocations()
{
    const QString file = QStringLiteral(KV_ROOM_MODULE_FILE);
    const QString appDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // Order matters: load() takes the first candidate that is a file and does not try the next if
    // that one fails to load.
    return {appDir + file, appDir + QStringLiteral(KV_ROOM_MODULE_FROM_BINDIR "/") + file};
}

bool RoomModule::load()
{
    QMutexLocker lock(&m_loading);
    if (m_state != State::NotTried)
        return m_state == State::Loaded;
    m_state = State::Failed;
    QString path;
    for (const QString &candidate : std::as_const(m_candidates)) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        m_error = QStringLiteral("not found in %1").arg(m_candidates.join(QStringLiteral(", ")));
        qCWarning(lcRoomModule) << "media module" << m_error;
        return false;
    }
    m_library.setFileName(path);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        qCWarning(lcRoomModule) << "media module did not load:" << m_error;
        return false;
    }
    const auto abi = reinterpret_cast<RoomModuleAbiFn>(m_library.resolve(kRoomModuleAbiSymbol));
    const auto create = reinterpret_cast<RoomModuleCreateFn>(m_library.resolve(kRoomModuleCreateSymbol));
    const auto warmUp = reinterpret_cast<RoomModuleWarmUpFn>(m_library.resolve(kRoomModuleWarmUpSymbol));
    const auto prepareJoin =
        reinterpret_cast<RoomModulePrepareJoinFn>(m_library.resolve(kRoomModulePrepareJoinSymbol));
    // A module of another build would be called through a different interface: never.
    if (!abi || !create || !warmUp || !prepareJoin || abi() != kRoomModuleAbi) {
        m_error = QStringLiteral("%1 is not a media module of this version").arg(path);
        qCWarning(lcRoomModule) << m_error;
        m_library.unload();
        return false;
    }
    m_create = create;
    m_warmUp = warmUp;
    m_prepareJoin = prepareJoin;
    m_state = State::Loaded;
    qCDebug(lcRoomModule) << "media module loaded from" << path;
    return true;
}

void RoomModule::prepareInBackground()
{
    if (m_preparing || m_prepared)
        return;
    auto done = std::make_shared<std::atomic<int>>(-1); // steps taken; -1: the module did not load
    m_preparing.reset(QThread::create([this, done] {
        if (!load())
            return;
        RoomModuleWarmUpFn warmUp = nullptr;
        {
            QMutexLocker lock(&m_loading);
            warmUp = m_warmUp;
        }
        int step = 0;
        while (!m_stopping && warmUp(step))
            ++step;
        if (!m_stopping)
            *done = step + 1;
    }));
    m_preparing->setObjectName(QStringLiteral("media warm-up"));
    QObject::connect(m_preparing.get(), &QThread::finished, &m_context, [this, done] {
        m_preparing->wait();
        m_preparing.reset();
        if (*done < 0)
            return;
        m_prepared = true;
        qCDebug(lcRoomModule) << "media framework ready after" << int(*done) << "steps";
    });
    m_preparing->start();
}

std::unique_ptr<RoomClient> RoomModule::create(const RoomOptions &options)
{
    // Loads on first use if nothing did so before; after a failure every call throws.
    if (!load())
        throw RoomError("de mediaonderdelen van deze installatie ontbreken of zijn beschadigd");
    return std::unique_ptr<RoomClient>(m_create(options));
}

RoomClientFactory RoomModule::factory()
{
    // The lambda holds this, so the module must outlive any factory taken from it.
    return [this](const RoomOptions &options) { return create(options); };
}

RoomJoinPreparer RoomModule::joinPreparer()
{
    // Only a module loaded by then (by the warm-up, as a rule): loading it here, or waiting for
    // the warm-up's load, would hold up the join's own first steps.
    return [this](const QString &url) {
        if (!m_loading.tryLock())
            return;
        const RoomModulePrepareJoinFn prepare = m_state == State::Loaded ? m_prepareJoin : nullptr;
        m_loading.unlock();
        if (prepare)
            prepare(url);
    };
}

} // namespace kv::room
