import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One share button of the result panel (the hub's _shareBtn): a filled button with a small
// white icon and label on the given background, running its action when pressed.
KvButton {
    id: control
    property color bg: "#546E7A"
    signal share()
    highlighted: true
    Material.background: bg
    Material.foreground: "white"
    onClicked: share()
}
