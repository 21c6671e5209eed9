#include "screens/icon_font.h"

#include <QFontDatabase>

namespace kv {

IconFont::IconFont(QObject *parent)
    : QObject(parent)
{
}

QString IconFont::load()
{
    static const QString family = [] {
        // The font list is filled first: added to a list not yet filled, the font ends up behind
        // an installed one of the same family (such as these icons' WOFF2, slow to open), which
        // then draws the icons instead.
        (void)QFontDatabase::families();
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

} // namespace kv
