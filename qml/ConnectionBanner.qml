import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The thin strip across the top of the call while the connection is away: the text, and a
// button once the room has given up.
Rectangle {
    id: banner
    property string text
    property bool canRetry: false
    signal retryRequested()
    color: canRetry ? "#C0392B" : "#B9770E"
    implicitHeight: 36

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10
        Icon { name: banner.canRetry ? "cloud_off" : "sync"; color: "white"; size: 18 }
        Label {
            objectName: "connectionBannerText"
            Layout.fillWidth: true
            text: banner.text
            color: "white"
            font.bold: true
            font.pixelSize: 14
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        AbstractButton {
            id: retry
            objectName: "connectionBannerRetry"
            visible: banner.canRetry
            Accessible.role: Accessible.Button
            Accessible.name: "Opnieuw verbinden"
            padding: 4
            leftPadding: 12
            rightPadding: 12
            contentItem: Label {
                text: "Opnieuw verbinden"
                color: "white"
                font.bold: true
                font.pixelSize: 13
                textFormat: Text.PlainText
            }
            background: Rectangle {
                radius: height / 2
                color: retry.pressed ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.2)
            }
            onClicked: banner.retryRequested()
        }
    }
}
