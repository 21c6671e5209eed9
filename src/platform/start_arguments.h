#pragma once
#include <QStringList>

namespace kv {

// The program's arguments, taken before anything else runs; every argument that may carry a
// meeting key is then blanked in the process's own argument memory, so the key no longer
// shows in its command line (/proc/<pid>/cmdline, ps) to other local users.
QStringList takeStartArguments(int argc, char **argv);

} // namespace kv
