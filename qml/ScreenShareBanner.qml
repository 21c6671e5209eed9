import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The strip across the top of the call while the own screen is shared.
Rectangle {
    id: banner
    signal stopRequested()
    color: "#27AE60"
    implicitHeight: 44

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10
        Icon { name: "screen_share"; color: "white"; size: 22 }
        Label {
            objectName: "shareBannerText"
            Layout.fillWidth: true
            text: "Je deelt je scherm"
            color: "white"
            font.bold: true
            font.pixelSize: 15
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        AbstractButton {
            id: stop
            objectName: "shareBannerStop"
            Accessible.role: Accessible.Button
            Accessible.name: "Stoppen"
            padding: 6
            leftPadding: 10
            rightPadding: 12
            contentItem: Row {
                spacing: 4
                Icon { name: "stop"; color: "white"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                Label {
                    text: "Stoppen"
                    color: "white"
                    font.bold: true
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle {
                radius: height / 2
                color: stop.pressed ? Qt.rgba(0, 0, 0, 0.35) : Qt.rgba(0, 0, 0, 0.2)
            }
            onClicked: banner.stopRequested()
        }
    }
}
