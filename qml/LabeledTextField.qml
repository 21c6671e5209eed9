import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A text field with its label above it (Qt 6.4's Material fields have no floating label).
TextField {
    id: field
    property string label
    Accessible.name: label
    Layout.topMargin: 14
    Label {
        text: field.label
        font.pixelSize: 12
        color: field.activeFocus ? Theme.brand : Theme.greyText
        textFormat: Text.PlainText
        anchors.bottom: parent.top
        anchors.left: parent.left
    }
}
