#pragma once
#include <QString>

namespace kv {

// The user's Downloads folder in native form, or "" when there is no home folder to start
// from (USERPROFILE, else HOME; set but empty counts as none). On Linux the folder is the
// XDG user-dirs Downloads folder, else home/Downloads; elsewhere the system's known folder.
// Whether the folder exists is left to the caller.
QString userDownloadsFolder();

} // namespace kv
