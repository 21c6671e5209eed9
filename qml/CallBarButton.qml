import QtQuick
import QtQuick.Controls

// One button of the call's control bar: a coloured circle with a white icon, the label under
// it and an optional red badge with a count.
AbstractButton {
    id: button
    property string label
    property string iconName
    property color circleColor: Qt.rgba(1, 1, 1, 0.24)
    property int badge: 0
    property string toolTip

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
            Icon {
                anchors.centerIn: parent
                name: button.iconName
                size: 22
                color: "white"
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
}
