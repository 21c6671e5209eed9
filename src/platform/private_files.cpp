/*
 * Creates files that must not pass through a name planted by someone else. The three writers share
 * createAndWrite, which either makes a complete new file or reports an errno; writeNewNumbered
 * retries on a taken name, and replaceFile builds on it by renaming the finished file over the
 * target. privateFolder is separate: it supplies a folder, and the writers do not check the one
 * they are given.
 */
#include "platform/private_files.h"
#include "core/safe_file_name.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// 0 on success, the errno of the failing open otherwise (EEXIST when the name is taken).
int createAndWrite(const QString &path, const QByteArray &data, mode_t mode)
{
    const QByteArray native = nativePath(path);
    // O_EXCL makes an existing name fail with EEXIST, even a dangling link.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes counts as failure; otherwise the loop would never end.
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The call stands before "&& ok" here and below, so the descriptor is closed even after a
    // failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(native.constData());
        // Must differ from EEXIST, or writeNewNumbered would go on to the next number after a
        // failed write.
        return EIO;
    }
    return 0;
}

} // namespace

QString privateFolder(const QString &sub)
{
    // The runtime folder is this user's alone (Qt checks its owner and mode, or makes one).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString folder = runtime + QLatin1Char('/') + sub;
    const QByteArray native = nativePath(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    // A folder found with mode 0755 leaves 055 under this mask and is tightened to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return folder;
}

bool writeNewFile(const QString &path, const QByteArray &data)
{
    return createAndWrite(path, data, 0600) == 0;
}

QString writeNewNumbered(const QString &folder, const QString &name, const QByteArray &data, bool ownerOnly)
{
    // Enough tries for any real Downloads folder; past that something is wrong.
    for (int n = 0; n < 1000; ++n) {
        const QString path = QDir(folder).filePath(numberedFileName(name, n));
        // With a umask of 022, 0666 becomes 0644.
        const int error = createAndWrite(path, data, ownerOnly ? 0600 : 0666);
        if (error == 0)
            return path;
        if (error != EEXIST)
            return {};
    }
    return {};
}

bool replaceFile(const QString &folder, const QString &name, const QByteArray &data)
{
    const QString target = QDir(folder).filePath(name);
    const QString fresh = writeNewNumbered(folder, QStringLiteral(".") + name + QStringLiteral(".new"), data, true);
    if (fresh.isEmpty())
        return false;
    // Both names are in one folder, so the rename swaps in the whole file; if it fails, the old
    // target is untouched.
    if (::rename(nativePath(fresh).constData(), nativePath(target).constData()) != 0) {
        QFile::remove(fresh);
        return false;
    }
    return true;
}

} // namespace kv
