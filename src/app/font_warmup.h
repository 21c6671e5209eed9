#pragma once
#include <QFont>
#include <QList>

namespace kv {

// Lays a line out in each font on the calling thread. Qt keeps its font engines per thread and
// opening one costs ~0.15 ms (the first several times that), so the GUI thread does this while
// it would otherwise wait for the QML loader thread, and the views it then makes find their
// fonts open. A font not named here still works; it is only opened when first drawn.
void warmFonts(const QList<QFont> &fonts);

} // namespace kv
