/*
 * Loads the media code from a shared library at run time and creates room clients through its
 * resolved functions. load() runs once and remembers its outcome; both create() and
 * prepareInSteps() go through it, so preparing ahead is optional. Preparation is spread over event
 * loop turns, one warm-up step each, to let other events run in between.
 */
#include "platform/room_module.h"

#include "platform/platform_log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace kv::room {

RoomModule::RoomModule(QStringList candidates)
    : m_candidates(std::move(candidates))
{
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
    if (m_state != State::NotTried)
        return m_state == State::Loaded;
    // Set before any work, so each early return below leaves a lasting failure that later calls
    // report without retrying.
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
    // A module of another build would be called through a different interface: never.
    if (!abi || !create || !warmUp || abi() != kRoomModuleAbi) {
        m_error = QStringLiteral("%1 is not a media module of this version").arg(path);
        qCWarning(lcRoomModule) << m_error;
        m_library.unload();
        return false;
    }
    // Stored only after the check; these pointers are valid only while the library stays loaded.
    m_create = create;
    m_warmUp = warmUp;
    m_state = State::Loaded;
    qCDebug(lcRoomModule) << "media module loaded from" << path;
    return true;
}

void RoomModule::prepareInSteps()
{
    if (m_preparing || m_prepared)
        return;
    // Set before the timer fires, so a second call in the meantime does not start a parallel chain
    // of steps.
    m_preparing = true;
    // With m_context as context object, a queued step is dropped once that object is destroyed.
    QTimer::singleShot(0, &m_context, [this] {
        if (!load()) {
            m_preparing = false;
            return;
        }
        warmUpStep();
    });
}

void RoomModule::warmUpStep()
{
    // True means more steps remain. If steps 0 and 1 return true and step 2 false, the counter
    // ends at 3, the number logged below.
    if (m_warmUp(m_warmUpStep++)) {
        QTimer::singleShot(0, &m_context, [this] { warmUpStep(); });
        return;
    }
    m_preparing = false;
    m_prepared = true;
    qCDebug(lcRoomModule) << "media framework ready after" << m_warmUpStep << "steps";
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

} // namespace kv::room
