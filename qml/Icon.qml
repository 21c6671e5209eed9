import QtQuick

// A Material icon by its ligature name, e.g. Icon { name: "videocam" }.
Text {
    property string name
    property real size: 24
    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
