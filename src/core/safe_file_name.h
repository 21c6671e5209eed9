#pragma once
#include <QString>

namespace kv {

// The longest file name, in UTF-8 bytes, that the file systems we save to accept.
inline constexpr qsizetype kMaxFileNameBytes = 255;

// The name under which a file from another participant is saved: only the text after the
// last "/", "\" or ":", with invisible format characters (direction overrides, zero-width
// marks) replaced by "_" so the name reads as it is stored, trailing dots and spaces removed
// (Windows would drop them silently), and shortened to kMaxFileNameBytes keeping the
// extension. "document" whenever that would not name a plain file of its own on any
// platform we run on: "", "." and "..", names made only of dots and spaces, names with
// control characters, and the Windows device names (CON, NUL, COM1, LPT1, ... also with an
// extension such as "con.txt").
QString safeFileName(const QString &peerName);

// The n-th name to try when `name` is taken: n = 0 gives the name itself, n = 1 "a (1).pdf",
// n = 2 "a (2).pdf", ...; the result is shortened (extension kept) to kMaxFileNameBytes.
QString numberedFileName(const QString &name, int n);

} // namespace kv
