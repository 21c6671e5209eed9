#pragma once
#include <QFont>
#include <QList>
#include <QString>

namespace kv {

// The fonts the hub's first frame lays out: the sizes and weights its texts use in the
// Material style's family, and the icon font (iconFamily) at the icons' sizes. Kept by hand:
// a font the hub no longer uses only costs its opening, one it newly uses opens when drawn.
QList<QFont> hubFonts(const QString &iconFamily);

// Lays a line out in each font on the calling thread. Qt keeps its font engines per thread and
// opening one costs ~0.15 ms (the first several times that), so the GUI thread does this while
// it would otherwise wait for the QML loader thread, and the views it then makes find their
// fonts open.
void warmFonts(const QList<QFont> &fonts);

} // namespace kv
