// The start opens the QML plugins its views import on a thread of its own: the files come
// from each module's qmldir, and an engine importing those modules afterwards works as usual.
#include "platform/qml_plugin_preload.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TstQmlPluginPreload : public QObject {
    Q_OBJECT
private slots:
    void readsThePluginLinesOfTheQmldir_data()
    {
        QTest::addColumn<QByteArray>("qmldir");
        QTest::addColumn<QStringList>("made");     // files that exist, relative to the import path
        QTest::addColumn<QStringList>("expected"); // relative to the import path
        const QStringList one{QStringLiteral("A/B/libbplugin.so")};
        QTest::newRow("plugin") << QByteArray("module A.B\nplugin bplugin\ntypeinfo x.qmltypes\n") << one << one;
        QTest::newRow("optional plugin") << QByteArray("module A.B\noptional  plugin bplugin\n") << one << one;
        QTest::newRow("with a path") << QByteArray("module A.B\nplugin bplugin ../lib\n")
                                     << QStringList{QStringLiteral("A/lib/libbplugin.so")}
                                     << QStringList{QStringLiteral("A/lib/libbplugin.so")};
        QTest::newRow("file missing") << QByteArray("module A.B\nplugin bplugin\n") << QStringList() << QStringList();
        QTest::newRow("no plugin") << QByteArray("module A.B\nimport QtQuick\nlinktarget Qt6::bplugin\n") << one
                                   << QStringList();
        QTest::newRow("two plugins") << QByteArray("module A.B\nplugin bplugin\nplugin cplugin\n")
                                     << QStringList{QStringLiteral("A/B/libbplugin.so"), QStringLiteral("A/B/libcplugin.so")}
                                     << QStringList{QStringLiteral("A/B/libbplugin.so"), QStringLiteral("A/B/libcplugin.so")};
    }
    void readsThePluginLinesOfTheQmldir()
    {
        QFETCH(QByteArray, qmldir);
        QFETCH(QStringList, made);
        QFETCH(QStringList, expected);
        QTemporaryDir imports;
        QVERIFY(QDir(imports.path()).mkpath(QStringLiteral("A/B")));
        QFile file(imports.filePath(QStringLiteral("A/B/qmldir")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(qmldir);
        file.close();
        for (const QString &path : made) {
            QVERIFY(QDir(imports.path()).mkpath(QFileInfo(imports.filePath(path)).path()));
            QFile library(imports.filePath(path));
            QVERIFY(library.open(QIODevice::WriteOnly));
        }
        QStringList absolute;
        for (const QString &path : expected)
            absolute.append(QDir::cleanPath(imports.filePath(path)));
        QCOMPARE(kv::QmlPluginPreload::pluginFiles(imports.path(), QStringLiteral("A.B")), absolute);
        QCOMPARE(kv::QmlPluginPreload::pluginFiles(imports.path(), QStringLiteral("A.Missing")), QStringList());
    }

    void opensTheInstalledPluginsAndTheEngineStillLoadsThem()
    {
        const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        const QStringList files = kv::QmlPluginPreload::pluginFiles(imports, QStringLiteral("QtQuick.Controls.Material"));
        QCOMPARE(files.size(), 1);
        const auto mapped = [](const QString &file) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(file));
        };
        QVERIFY(!mapped(files.first()));
        {
            const kv::QmlPluginPreload preload({QStringLiteral("QtQuick.Controls"), QStringLiteral("QtQuick.Controls.Material")});
        } // waits for the opening
        QVERIFY(mapped(files.first()));

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls.Material\nButton { text: \"Deelnemen\"; highlighted: true }",
                          QUrl(QStringLiteral("qrc:/PreloadProbe.qml")));
        std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Deelnemen"));
    }
};

int main(int argc, char *argv[])
{
    // Material, as in the app: the style's plugin is one of those opened beforehand.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    QGuiApplication app(argc, argv);
    TstQmlPluginPreload test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qml_plugin_preload.moc"
