import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// A button whose label appears exactly as written (Material 2 would capitalise it),
// with an optional leading icon or a small busy sign in its place.
Button {
    id: control
    property string iconName
    property bool busy: false
    property color background_: "transparent"
    font.capitalization: Font.MixedCase
    // Material's own background, but with its shadow layer only where shadows can be drawn:
    // the software renderer has no shaders, so there the layer drew neither the shadow nor
    // the button itself (and cost a large offscreen picture per button on the first frame).
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        color: !control.enabled ? control.Material.buttonDisabledColor
             : !control.highlighted ? control.Material.buttonColor
             : control.checked ? control.Material.highlightedCheckedButtonColor
             : control.Material.highlightedButtonColor
        layer.enabled: control.enabled && control.Material.buttonColor.a > 0
                       && control.GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: ElevationEffect { elevation: control.Material.elevation }
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 2
            anchor: control
            pressed: control.pressed
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor
                                                       : control.Material.rippleColor
        }
    }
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
