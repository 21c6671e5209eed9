#include "platform/qml_plugin_preload.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLibraryInfo>

namespace kv {

QStringList QmlPluginPreload::pluginFiles(const QString &importPath, const QString &module)
{
    const QDir dir(importPath + QLatin1Char('/') + QString(module).replace(QLatin1Char('.'), QLatin1Char('/')));
    QFile qmldir(dir.filePath(QStringLiteral("qmldir")));
    if (!qmldir.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    // "plugin <name> [<path>]", optionally after "optional"; the path is relative to the module.
    for (const QByteArray &raw : qmldir.readAll().split('\n')) {
        QList<QByteArray> words = raw.simplified().split(' ');
        if (words.value(0) == "optional")
            words.removeFirst();
        if (words.size() < 2 || words[0] != "plugin")
            continue;
        const QDir where(words.size() > 2 ? dir.filePath(QString::fromUtf8(words[2])) : dir.path());
        const QString file = where.filePath(QStringLiteral("lib") + QString::fromUtf8(words[1]) + QStringLiteral(".so"));
        if (QFile::exists(file))
            files.append(QDir::cleanPath(file));
    }
    return files;
}

QmlPluginPreload::QmlPluginPreload(QStringList modules)
    : m_thread([modules = std::move(modules)] {
        const QString importPath = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        for (const QString &module : modules) {
            for (const QString &file : pluginFiles(importPath, module)) {
                // Kept loaded: the engine opens the same file later, and plugins are never
                // unloaded anyway.
                QLibrary library(file);
                library.setLoadHints(QLibrary::PreventUnloadHint);
                library.load();
            }
        }
    })
{
}

} // namespace kv
