import QtQuick
import QtQuick.Controls

// A small pill button with an icon and a label, for actions inside chat bubbles.
AbstractButton {
    id: control
    property string iconName
    Accessible.role: Accessible.Button
    Accessible.name: text
    padding: 5
    leftPadding: 8
    rightPadding: 10
    contentItem: Row {
        spacing: 4
        Icon {
            name: control.iconName
            color: "white"
            size: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: control.text
            color: "white"
            font.pixelSize: 12
            font.bold: true
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: height / 2
        color: control.pressed ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(1, 1, 1, 0.16)
    }
}
