#pragma once
#include <QString>

namespace kv {

// The name under which a file from another participant is saved: only the text after the
// last "/", "\" or ":", and "document" whenever that would not name a plain file of its own
// on any platform we run on: "", "." and "..", names made only of dots and spaces, names
// with control characters, and the Windows device names (CON, NUL, COM1, LPT1, ... also
// with an extension such as "con.txt").
QString safeFileName(const QString &peerName);

} // namespace kv
