import QtQuick
import QtQuick.Window

// The bar our host shows at the top edge of the screen while it is shared.
Window {
    id: bar
    objectName: "shareOverlayBar"
    signal stopRequested()
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    width: content.implicitWidth
    height: 44
    title: "Kessmar Vergaderen — scherm delen"

    Rectangle {
        id: content
        anchors.fill: parent
        implicitWidth: row.implicitWidth + 28
        color: "#27AE60"
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 14
            Text {
                objectName: "shareOverlayText"
                anchors.verticalCenter: parent.verticalCenter
                text: "Je scherm wordt gedeeld in de vergadering"
                color: "white"
                font.pixelSize: 14
                font.bold: true
                textFormat: Text.PlainText
            }
            Rectangle {
                id: stop
                objectName: "shareOverlayStop"
                anchors.verticalCenter: parent.verticalCenter
                width: stopLabel.implicitWidth + 24
                height: 28
                radius: 14
                color: stopArea.pressed ? "#A93226" : "#E74C3C"
                Accessible.role: Accessible.Button
                Accessible.name: "Delen stoppen"
                Accessible.onPressAction: bar.stopRequested()
                Text {
                    id: stopLabel
                    anchors.centerIn: parent
                    text: "Delen stoppen"
                    color: "white"
                    font.pixelSize: 13
                    font.bold: true
                }
                MouseArea {
                    id: stopArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.stopRequested()
                }
            }
        }
    }
}
