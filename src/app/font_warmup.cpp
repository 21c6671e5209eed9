#include "app/font_warmup.h"

#include <QTextLayout>

namespace kv {

void warmFonts(const QList<QFont> &fonts)
{
    // Letters of both cases and digits: shaping them also fills the engine's glyph metrics.
    const QString sample = QStringLiteral("Vergaderen Nieuwe Deelnemen 0123456789");
    for (const QFont &font : fonts) {
        QTextLayout layout(sample, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    }
}

} // namespace kv
