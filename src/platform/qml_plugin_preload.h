#pragma once
#include <QString>
#include <QStringList>
#include <thread>

namespace kv {

// Opens the plugin libraries of the given QML modules (as their qmldir files name them) on a
// thread of its own, so that the QML loader thread, which opens each one as it meets its
// import, finds them mapped and relocated. Nothing is registered or instantiated here: the
// engine still does that in its own order. A module or plugin not found is skipped.
class QmlPluginPreload {
public:
    explicit QmlPluginPreload(QStringList modules);
    // Waits for the opening to end.
    ~QmlPluginPreload() = default;
    QmlPluginPreload(const QmlPluginPreload &) = delete;
    QmlPluginPreload &operator=(const QmlPluginPreload &) = delete;

    // The plugin files that module's qmldir (in `importPath`) names; for tests.
    static QStringList pluginFiles(const QString &importPath, const QString &module);

private:
    std::jthread m_thread;
};

} // namespace kv
