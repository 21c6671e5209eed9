#pragma once
#include <QFont>
#include <QList>
#include <QString>
#include <functional>

namespace kv {

// A font and what to draw in it.
struct WarmFont {
    QFont font;
    QString sample;
};

// The fonts the hub's first frame lays out: the sizes and weights its texts use in the
// Material style's family, and the icon font (iconFamily) at the icons' sizes. Kept by hand:
// a font the hub no longer uses only costs its opening, one it newly uses opens when drawn.
QList<WarmFont> hubFonts(const QString &iconFamily);

// Lays out and draws each sample in its font on the calling thread. Qt keeps its font engines
// per thread and opening one costs ~0.15 ms (the first several times that), so the GUI thread
// does this while it would otherwise wait for the QML loader thread, and the views it then
// makes find their fonts open and their glyphs loaded. `between` runs after each word of a sample.
void warmFonts(const QList<WarmFont> &fonts, const std::function<void()> &between = {});

} // namespace kv
