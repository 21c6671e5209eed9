/*
 * Finds the Downloads folder from the environment, the XDG user-dirs file or Qt's standard paths.
 * The home folder is settled first, and without one the result is empty on any platform.
 */
#include "platform/downloads_location.h"
#include "core/downloads_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kv {

namespace {

// Keeps a variable that is unset (nullopt) apart from one that is set but empty.
std::optional<QString> environmentVariable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

} // namespace

QString userDownloadsFolder()
{
    const QString home = homeFolderFrom(environmentVariable("USERPROFILE"), environmentVariable("HOME"));
    if (home.isEmpty())
        return {};
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value gives way to the default: with home /home/a the file read
    // is /home/a/.config/user-dirs.dirs.
    if (!QDir::isAbsolutePath(configHome))
        configHome = home + QStringLiteral("/.config");
    QString folder;
    QFile userDirs(configHome + QStringLiteral("/user-dirs.dirs"));
    if (userDirs.open(QIODevice::ReadOnly | QIODevice::Text))
        folder = xdgDownloadDirFrom(QString::fromUtf8(userDirs.readAll()), home);
    if (folder.isEmpty())
        folder = home + QStringLiteral("/Downloads");
    return QDir::cleanPath(folder);
#else
    // Windows: FOLDERID_Downloads; macOS: ~/Downloads.
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
#endif
}

} // namespace kv
