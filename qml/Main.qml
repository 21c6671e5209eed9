import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application object: title, theme and the one navigation stack, whose first and only
// route is the start-up gate.
ApplicationWindow {
    id: app
    objectName: "appWindow"
    title: "Kessmar Vergaderen"
    width: 1024
    height: 720
    visible: true
    Material.theme: Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        // A component, so the stack owns the gate and destroys it when the route is replaced.
        initialItem: gateComponent
    }
    Component { id: gateComponent; StartupGate {} }
}
