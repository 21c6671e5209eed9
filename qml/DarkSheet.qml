import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A modal sheet that rises from the bottom edge on a dark background, above an on-screen
// keyboard when one is shown. Clicking outside closes it.
Popup {
    id: sheet
    // At most this share of the window's height; the sheet shrinks to its content.
    property real maxHeightShare: 0.9

    parent: Overlay.overlay
    modal: true
    Material.theme: Material.Dark
    Material.accent: Theme.brand
    width: parent ? parent.width : 0
    height: Math.min(implicitHeight, parent ? parent.height * maxHeightShare : implicitHeight)
    y: parent ? parent.height - height - Qt.inputMethod.keyboardRectangle.height : 0
    padding: 16
    // The call screen behind is dark already: dim it darker, not lighter.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }
    background: Rectangle {
        color: "#202020"
        radius: 16
        // Square bottom corners: only the top is rounded.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
    }
}
