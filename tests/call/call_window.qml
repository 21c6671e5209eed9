import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kessmar.Vergaderen

// A window with a navigation stack, as the application has, to push the call screen onto.
ApplicationWindow {
    id: win
    objectName: "testWindow"
    width: 1024
    height: 720
    visible: true
    Material.theme: Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand

    function openCall(props) {
        return stack.push(callPage, props)
    }

    Component { id: callPage; LivekitCallScreen {} }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        initialItem: Rectangle { objectName: "hubStandIn"; color: "white" }
    }
}
