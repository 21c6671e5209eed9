/*
 * Collects every PNG named after kIconName under :/hicolor, at any depth, into one QIcon; without
 * a match the icon stays null.
 */
#include "app/app_icon.h"
#include "app/desktop_identity.h"

#include <QDirIterator>

namespace kv {

QIcon appIcon()
{
    QIcon icon;
    const QString file = QString::fromLatin1(kIconName) + QStringLiteral(".png");
    QDirIterator it(QStringLiteral(":/hicolor"), {file}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        icon.addFile(it.next());
    return icon;
}

} // namespace kv
