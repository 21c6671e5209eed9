import QtQuick
import QtQuick.Controls

// Transient messages at the bottom of a screen: each for 4 s, later ones wait their turn.
// Belongs to one page, so messages die with it.
Item {
    id: root
    property var queue: []
    property int duration: 4000
    readonly property string current: bar.text
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: bar.visible ? bar.height + 16 : 0
    z: 1000

    function show(text) {
        queue.push(text)
        if (!bar.visible)
            next()
    }
    function next() {
        if (queue.length === 0) {
            bar.visible = false
            bar.text = ""
            return
        }
        bar.text = queue.shift()
        bar.visible = true
        timer.restart()
    }

    Timer { id: timer; interval: root.duration; onTriggered: root.next() }

    Rectangle {
        id: bar
        objectName: "snackBar"
        property string text
        visible: false
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 16, label.implicitWidth + 32)
        height: label.implicitHeight + 24
        radius: 4
        color: "#323232"
        Label {
            id: label
            objectName: "snackText"
            anchors.fill: parent
            anchors.margins: 12
            text: bar.text
            color: "white"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
        }
    }
}
