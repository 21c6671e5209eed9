#include "app/font_warmup.h"

#include <QFontDatabase>
#include <QTextLayout>

namespace kv {

QList<QFont> hubFonts(const QString &iconFamily)
{
    // The Material style takes Roboto, or else Noto, where installed, and the default family
    // otherwise; a font of another family is another engine.
    QStringList families;
    for (const QString &family : {QStringLiteral("Roboto"), QStringLiteral("Noto")}) {
        if (QFontDatabase::hasFamily(family)) {
            families = {family};
            break;
        }
    }
    QList<QFont> fonts;
    const auto text = [&](int pixelSize, QFont::Weight weight) {
        QFont font;
        if (!families.isEmpty())
            font.setFamilies(families);
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        fonts.append(font);
    };
    // The engines making the hub opens, as measured: labels, small print and the fields'
    // labels, the version button, the planning switch's label, what the fields show, the
    // cards' headings, the tool bar's title.
    text(14, QFont::Normal);
    text(12, QFont::Normal);
    text(12, QFont::Medium);
    text(15, QFont::Normal);
    text(16, QFont::Normal);
    text(18, QFont::Bold);
    text(20, QFont::Normal);
    if (!iconFamily.isEmpty()) {
        for (const int size : {18, 24}) {
            QFont icons(iconFamily);
            icons.setPixelSize(size);
            fonts.append(icons);
        }
    }
    return fonts;
}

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
