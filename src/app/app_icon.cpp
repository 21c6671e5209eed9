#include "app/app_icon.h"
#include "app/desktop_identity.h"

#include <QDirIterator>

namespace kv {

QIcon appIcon()
{
    QIcon icon;
    const QString file = QString::fromLatin1(kIconName) + QStringLiteral(".png");
    QDirIterator it(QStringLiteral(":/hicolor"), {file}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Named with its size (":/hicolor/48x48/apps/..."), a rendering is decoded only when
        // that size is drawn, not all eight at start.
        const QString path = it.next();
        const int side = path.section(QLatin1Char('/'), -3, -3).section(QLatin1Char('x'), 0, 0).toInt();
        icon.addFile(path, side > 0 ? QSize(side, side) : QSize());
    }
    return icon;
}

} // namespace kv
