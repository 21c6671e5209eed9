// The icon font is added once, before the window exists (on a thread of its own, as the app
// does): the views that read its family add nothing more, so no window drops its fonts and
// lays its text out again for it.
#include "screens/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <memory>
#include <thread>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

class TestStartupIconFont : public QObject {
    Q_OBJECT
private slots:
    void addedOnceAndReadByTheViews();
};

void TestStartupIconFont::addedOnceAndReadByTheViews()
{
    if (!QFile::exists(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")))
        QSKIP("this build has no icon font");
    QString family;
    std::thread([&family] { family = kv::IconFont::load(); }).join();
    QVERIFY(!family.isEmpty());
    QVERIFY(QFontDatabase::families().contains(family));

    QSignalSpy changed(qGuiApp, &QGuiApplication::fontDatabaseChanged);
    QCOMPARE(kv::IconFont::load(), family);
    QQmlEngine engine;
    QQmlComponent icon(&engine);
    // Placed beside the views, so that their types are in reach as they are for each other.
    icon.setData("import QtQuick\nIcon { name: \"videocam\" }", QUrl(QStringLiteral("qrc:/Kessmar/Vergaderen/IconProbe.qml")));
    std::unique_ptr<QObject> item(icon.create());
    QVERIFY2(item, qPrintable(icon.errorString()));
    QCOMPARE(item->property("font").value<QFont>().family(), family);
    QCOMPARE(changed.count(), 0);
}

QTEST_MAIN(TestStartupIconFont)
#include "tst_startup_icon_font.moc"
