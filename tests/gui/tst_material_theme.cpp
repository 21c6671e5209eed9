// The application window's colours come from the brand seed's Material 3 scheme, while a
// plain app bar keeps the brand colour itself.
#include "core/material_scheme.h"
#include "qml_test_app.h"
#include "screens/material_colors.h"
#include "test_services.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QtTest>

using namespace kv;

class TestMaterialTheme : public QObject {
    Q_OBJECT
private slots:
    void windowUsesSchemeAndAppBarsKeepBrand();
    void rolesAreReadOnlyInViews();
};

void TestMaterialTheme::windowUsesSchemeAndAppBarsKeepBrand()
{
    test::TestServices services;
    test::QmlApp app;
    QVERIFY(app.window);
    QQuickWindow *window = app.window;
    const MaterialScheme scheme = MaterialScheme::light(kBrandSeed);
    QCOMPARE(window->color(), scheme.background);

    // Text and an app bar placed in the window, as a screen would place them. (Material 2
    // draws a plain app bar's text dark on this blue; screens set white on their bars.)
    QQmlComponent probe(app.engine.get());
    probe.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Controls.Material
        Item {
            property color accent: Material.accent
            property color text: Material.foreground
            property alias bar: bar
            ToolBar {
                id: bar
                property color barColor: Material.toolBarColor
            }
        })", QUrl());
    auto *item = qobject_cast<QQuickItem *>(probe.beginCreate(app.engine->rootContext()));
    QVERIFY2(item, qPrintable(probe.errorString()));
    item->setParentItem(window->contentItem());
    probe.completeCreate();
    QCOMPARE(item->property("accent").value<QColor>(), scheme.primary);
    QCOMPARE(item->property("text").value<QColor>(), scheme.onBackground);
    auto *bar = item->property("bar").value<QObject *>();
    QCOMPARE(bar->property("barColor").value<QColor>(), QColor(kBrandSeed));
    delete item;
}

void TestMaterialTheme::rolesAreReadOnlyInViews()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kessmar.Vergaderen
        QtObject {
            property color before: MaterialColors.primary
            Component.onCompleted: MaterialColors.primary = "red"
            property color after
            function read() { after = MaterialColors.primary }
        })", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QMetaObject::invokeMethod(object.get(), "read");
    QCOMPARE(object->property("before").value<QColor>(), QColor(0xff006497));
    QCOMPARE(object->property("after").value<QColor>(), QColor(0xff006497));
}

QTEST_MAIN(TestMaterialTheme)
#include "tst_material_theme.moc"
