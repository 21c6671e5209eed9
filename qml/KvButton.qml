import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A button whose label appears exactly as written (Material 2 would capitalise it),
// with an optional leading icon or a small busy sign in its place.
Button {
    id: control
    property string iconName
    property bool busy: false
    property color background_: "transparent"
    font.capitalization: Font.MixedCase
    contentItem: Item {
      implicitWidth: row.implicitWidth
      implicitHeight: row.implicitHeight
      Row {
        id: row
        spacing: 8
        anchors.centerIn: parent
        // Made only while busy: most buttons never are.
        Loader {
            active: control.busy
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: BusyDots {
                objectName: "busyDots"
                color: control.highlighted ? "white" : (control.flat ? Theme.brand : Material.foreground)
            }
        }
        Icon {
            visible: !control.busy && control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.highlighted ? "white" : (control.flat ? Theme.brand : Material.foreground)
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: control.text
            font: control.font
            color: control.highlighted ? "white" : (control.flat ? Theme.brand : Material.foreground)
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
        }
    }
  }
}
