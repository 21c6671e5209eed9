import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The meeting hub (filled by the hub screen work).
Page {
    id: page
    objectName: "meetingHubScreen"
    header: ToolBar {
        Material.background: Theme.brand
        Material.foreground: "white"
        Label { text: "Vergaderen"; anchors.centerIn: parent; font.pixelSize: 20; color: "white" }
    }
}
