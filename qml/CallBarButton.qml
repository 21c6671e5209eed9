import QtQuick
import QtQuick.Controls

// One button of the call's control bar: a coloured circle with a white icon, the label under
// it and an optional red badge with a count. With hasMenu a small arrow on the circle (or a
// right click on the button) asks for the button's menu; a tap still does the button's action.
AbstractButton {
    id: button
    property string label
    property string iconName
    property color circleColor: Qt.rgba(1, 1, 1, 0.24)
    property int badge: 0
    property string toolTip
    property bool hasMenu: false
    // An input level 0..1 shown as a green ring on the circle; below 0 shows none.
    property real level: -1
    signal menuRequested()

    leftPadding: 8
    rightPadding: 8
    topPadding: 2
    bottomPadding: 2
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: toolTip
    ToolTip.visible: hovered && toolTip !== ""
    ToolTip.text: toolTip
    ToolTip.delay: 600

    contentItem: Column {
        spacing: 3
        Rectangle {
            id: circle
            anchors.horizontalCenter: parent.horizontalCenter
            width: 46
            height: 46
            radius: 23
            color: button.circleColor
            border.width: button.visualFocus ? 2 : 0
            border.color: "white"
            opacity: button.pressed ? 0.75 : 1
            Rectangle {
                objectName: "levelRing"
                // Speech spans about 50 dB: the ring grows with the level in decibels.
                readonly property real shown: button.level <= 0 ? 0
                    : Math.max(0, Math.min(1, (20 * Math.log(button.level) / Math.LN10 + 50) / 50))
                visible: button.level >= 0 && shown > 0
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.color: "#2ECC71"
                border.width: 1 + 5 * shown
            }
            Icon {
                anchors.centerIn: parent
                name: button.iconName
                size: 22
                color: "white"
            }
            Rectangle {
                objectName: "menuArrow"
                visible: button.hasMenu
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: -4
                anchors.bottomMargin: -4
                width: 20
                height: 20
                radius: 10
                color: "#3A3A3A"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.5)
                Icon {
                    anchors.centerIn: parent
                    name: "expand_less"
                    size: 16
                    color: "white"
                }
                TapHandler {
                    onTapped: button.menuRequested()
                }
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: button.label + " kiezen"
            }
            Rectangle {
                objectName: "badge"
                visible: button.badge > 0
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -2
                anchors.topMargin: -2
                height: 16
                width: Math.max(16, count.implicitWidth + 8)
                radius: 8
                color: "#E74C3C"
                Text {
                    id: count
                    anchors.centerIn: parent
                    text: button.badge
                    color: "white"
                    font.pixelSize: 10
                    textFormat: Text.PlainText
                }
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.label
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 11
            textFormat: Text.PlainText
        }
    }
    background: null
    // On top and taking only the right button, so the button itself never sees that click.
    MouseArea {
        anchors.fill: parent
        z: 1
        enabled: button.hasMenu
        acceptedButtons: Qt.RightButton
        onClicked: button.menuRequested()
    }
}
