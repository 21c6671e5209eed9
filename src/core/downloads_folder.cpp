/*
 * Works out folder paths from values the caller has already read: two environment variables and
 * the text of an XDG user-dirs file. An empty result means that no folder was found.
 */
#include "core/downloads_folder.h"

#include <QStringList>

namespace kv {

QString homeFolderFrom(const std::optional<QString> &userProfile, const std::optional<QString> &home)
{
    if (userProfile)
        return *userProfile;
    if (home)
        return *home;
    return {};
}

namespace {

// The value of a shell assignment as xdg-user-dirs writes it: double-quoted, with
// backslash escapes.
QString unquote(QString value)
{
    value = value.trimmed();
    // A lone quote passes both the start and the end test, hence the size check.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return {};
    value = value.mid(1, value.size() - 2);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

} // namespace

QString xdgDownloadDirFrom(const QString &userDirsText, const QString &home)
{
    static const QString key = QStringLiteral("XDG_DOWNLOAD_DIR=");
    QString found;
    // The file is sourced by shells, so a later assignment wins.
    for (const QString &raw : userDirsText.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key))
            continue;
        const QString value = unquote(line.mid(key.size()));
        // mid(5) drops "$HOME" and keeps the slash: with home "/home/a", "$HOME/Downloads" becomes
        // "/home/a/Downloads". A value in another form, such as a relative path, leaves an earlier
        // find in place.
        if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
            found = home + value.mid(5);
        else if (value.startsWith(QLatin1Char('/')))
            found = value;
    }
    return found;
}

} // namespace kv
