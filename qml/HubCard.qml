import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A white card of the hub with a heading and an icon; its children stack below the heading.
Rectangle {
    id: card
    property string heading
    property string iconName
    default property alias content: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 40
    radius: 12
    color: "white"
    border.color: "#E3E7EB"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12
        RowLayout {
            spacing: 10
            Icon { name: card.iconName; color: Theme.brand }
            Label {
                text: card.heading
                font.pixelSize: 18
                font.bold: true
                textFormat: Text.PlainText
            }
        }
    }
}
