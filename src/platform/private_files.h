#pragma once
#include <QByteArray>
#include <QString>

namespace kv {

// Files that hold secrets or decrypted content, written so that nobody else on the machine
// can read them or make us write through a name they planted.

// This user's own folder for such files: "<runtime folder>/<sub>", made when missing, and
// only when it is a real folder (not a link) owned by this user with no access for others.
// "" when no such folder can be had.
QString privateFolder(const QString &sub = QStringLiteral("kessmar-vergaderen"));

// Creates `path` anew (never through an existing file or link) readable by the owner alone,
// writes all of data and flushes it to disk. On failure nothing is left behind.
bool writeNewFile(const QString &path, const QByteArray &data);

// Creates `name` in `folder`, or the first free "name (1)", "name (2)", ... (never replacing
// a file); data written and flushed, readable as the user's umask allows. The path, or "".
QString writeNewNumbered(const QString &folder, const QString &name, const QByteArray &data, bool ownerOnly);

// Puts data under `name` in `folder`, replacing any file or link of that name as a whole
// (a new file beside it, renamed over): an existing link is replaced, never followed.
bool replaceFile(const QString &folder, const QString &name, const QByteArray &data);

} // namespace kv
