import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kessmar.Vergaderen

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
    // App bars keep the brand colour itself; the rest takes the Material 3 light scheme
    // grown from that brand seed (MaterialColors).
    Material.primary: Theme.brand
    Material.accent: MaterialColors.primary
    Material.background: MaterialColors.background
    Material.foreground: MaterialColors.onBackground

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        // A component, so the stack owns the gate and destroys it when the route is replaced.
        initialItem: gateComponent
    }
    Component { id: gateComponent; StartupGate {} }
}
