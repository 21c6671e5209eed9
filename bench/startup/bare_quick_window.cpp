// The smallest Qt Quick Controls application in the app's style: one window with one label.
// Started by the start-up benchmark as its reference; quits after its first frame.
#include "platform/first_frame_report.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 1024
    height: 720
    visible: true
    Material.theme: Material.Light
    Label { objectName: "bareLabel"; anchors.centerIn: parent; text: "Kessmar Vergaderen" }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    kv::quitAfterFirstFrameShowing(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()),
                                   QStringLiteral("bareLabel"));
    return QGuiApplication::exec();
}
