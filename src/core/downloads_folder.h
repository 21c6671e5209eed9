#pragma once
#include <QString>
#include <optional>

namespace kv {

// The home folder for saving received files: USERPROFILE when it is set, else HOME, else "".
// A variable that is set but empty gives "" without looking further.
QString homeFolderFrom(const std::optional<QString> &userProfile, const std::optional<QString> &home);

// The Downloads folder that an XDG user-dirs file (~/.config/user-dirs.dirs) names, with
// "$HOME" replaced by home; "" when the text names none or names it in a form we do not read.
QString xdgDownloadDirFrom(const QString &userDirsText, const QString &home);

} // namespace kv
