#include "platform/dutch_locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kv {

int installDutchLocale(QCoreApplication &app)
{
    // "nl" without a country is the program's language; Qt resolves it to its Dutch data.
    QLocale::setDefault(QLocale(QLocale::Dutch));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int installed = 0;
    // qtbase: dialogs, menus, text-editing; qtdeclarative: Quick Controls; qtmultimedia.
    for (const char *catalog : {"qtbase", "qtdeclarative", "qtmultimedia"}) {
        auto *t = new QTranslator(&app);
        if (t->load(QLocale(QLocale::Dutch), QString::fromLatin1(catalog), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(t);
            ++installed;
        } else {
            delete t;
        }
    }
    return installed;
}

} // namespace kv
