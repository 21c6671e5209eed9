#include "app/font_warmup.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

namespace kv {

QList<WarmFont> hubFonts(const QString &iconFamily)
{
    // The letters the hub's texts use (all small ones, the capitals it starts words with),
    // digits and its punctuation.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz BCDGNPTVX 0123456789 ().,-\u2014");
    // The Material style takes Roboto, or else Noto, where installed, and the default family
    // otherwise; a font of another family is another engine.
    QStringList families;
    for (const QString &family : {QStringLiteral("Roboto"), QStringLiteral("Noto")}) {
        if (QFontDatabase::hasFamily(family)) {
            families = {family};
            break;
        }
    }
    QList<WarmFont> fonts;
    const auto text = [&](int pixelSize, QFont::Weight weight) {
        QFont font;
        if (!families.isEmpty())
            font.setFamilies(families);
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        fonts.append({font, letters});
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
            // The icons the hub shows, by their ligatures.
            fonts.append({icons, QStringLiteral("person vpn_key video_call meeting_room add login")});
        }
    }
    return fonts;
}

void warmFonts(const QList<WarmFont> &fonts, const std::function<void()> &between)
{
    // Drawn, not only laid out: the first frame then finds the glyphs' outlines and pictures
    // in the engines' caches instead of loading and rasterising each while it is drawn.
    // Wide and high enough for each line: the painter skips glyphs outside it.
    QImage canvas(1024, 48, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    for (const auto &[font, sample] : fonts) {
        // Word by word: a call the QML loader thread waits for then waits for one word's
        // glyphs, not for a whole font's (0.3-0.7 ms each, four such calls in a start).
        for (const QString &word : sample.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QTextLayout layout(word, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            layout.draw(&painter, QPointF());
            if (between)
                between();
        }
    }
}

} // namespace kv
