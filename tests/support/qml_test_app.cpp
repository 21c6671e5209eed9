/*
 * Brings up the application's window for a test, then looks up objects in it, photographs it or
 * feeds it keys. When loading yields no window, the pointer stays null: lookups then return null
 * and a screenshot does nothing.
 */
#include "qml_test_app.h"

#include <QKeyEvent>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

namespace kv::test {

QmlApp::QmlApp()
{
    // The style has to be chosen before the first Qt Quick Controls import is loaded; the static
    // makes that happen once per process, however many QmlApps are built.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return true;
    }();
    Q_UNUSED(styled);
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->load(QUrl(QStringLiteral("qrc:/Kessmar/Vergaderen/Main.qml")));
    if (!engine->rootObjects().isEmpty())
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
    if (window) {
        window->show();
        window->requestActivate();
        (void)QTest::qWaitForWindowExposed(window);
    }
}

void typeText(QWindow *window, const QString &text)
{
    for (const QChar ch : text) {
        // Key code 0 leaves only the text to carry the character. sendEvent delivers at once, so
        // the window has handled each press before its release follows.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window, &release);
    }
}

QObject *QmlApp::find(const QString &objectName) const
{
    if (!window)
        return nullptr;
    if (window->objectName() == objectName)
        return window;
    return window->findChild<QObject *>(objectName);
}

void QmlApp::screenshot(const QString &name) const
{
    const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (dir.isEmpty() || !window)
        return;
    QTest::qWait(300); // let animations settle
    window->grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
}

QQuickItem *QmlApp::currentPage() const
{
    auto *stack = find(QStringLiteral("rootStack"));
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

} // namespace kv::test
