import QtQuick
import QtMultimedia
import Kessmar.Vergaderen

// One participant: video or initial, name with muted microphone, hand, reaction and the
// connection-quality dot. A delegate of the call's participant models: the roles fill the
// required properties, and a change of one participant touches only its own tile.
Rectangle {
    id: tile
    required property string name
    required property string initial
    required property bool muted
    required property bool speaking
    required property color qualityColor
    required property var videoTrack
    required property bool mirrored
    required property bool handUp
    required property string reaction
    required property bool undecryptable
    required property bool videoPublished
    property bool large: false

    radius: large ? 14 : 10
    color: "#1C1F24"
    border.width: tile.speaking ? 3 : 1
    border.color: tile.speaking ? "#2ECC71" : Qt.rgba(1, 1, 1, 0.1)
    Accessible.role: Accessible.Graphic
    Accessible.name: tile.name

    // A video output costs the GUI thread ~20 ms as it enters the window (Qt's GStreamer
    // backend readies a GL context for it, which our frames never use): it is made only for
    // a participant that publishes video, so the own tile at the join, before the camera is
    // on, is quick to make, and only once a frame has been drawn since it was wanted, so
    // that what came with it (the call's status, the tile itself) shows without that wait.
    readonly property bool videoWanted: tile.videoPublished || tile.videoTrack !== null
    property bool videoDue: false
    // Asked again when the tile enters a window: one that was wanted before it had one
    // would otherwise wait for whatever draws next.
    function askForFrame() {
        if (tile.videoWanted && !tile.videoDue && tile.Window.window)
            tile.Window.window.update()
    }
    onVideoWantedChanged: tile.askForFrame()
    Window.onWindowChanged: tile.askForFrame()
    Connections {
        target: tile.Window.window
        enabled: tile.videoWanted && !tile.videoDue
        function onFrameSwapped() { tile.videoDue = true }
    }
    Loader {
        id: video
        anchors.fill: parent
        anchors.margins: tile.border.width
        active: tile.videoDue && tile.videoWanted
        visible: tile.videoTrack !== null && !tile.undecryptable
        sourceComponent: VideoOutput {
            id: output
            objectName: "tileVideo"
            fillMode: VideoOutput.PreserveAspectFit
            transform: Scale {
                origin.x: output.width / 2
                xScale: tile.mirrored ? -1 : 1
            }
            TrackVideoSink {
                track: tile.videoTrack
                videoSink: output.videoSink
            }
        }
    }

    Rectangle {
        objectName: "tileInitial"
        visible: !video.visible
        anchors.centerIn: parent
        width: (tile.large ? 40 : 24) * 2
        height: width
        radius: width / 2
        color: "#5D7285"
        Text {
            anchors.centerIn: parent
            text: tile.initial
            color: "white"
            font.pixelSize: tile.large ? 32 : 20
            textFormat: Text.PlainText
        }
    }

    Rectangle {
        objectName: "tileName"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 6
        width: Math.min(nameRow.implicitWidth + 12, tile.width - 12)
        height: nameRow.implicitHeight + 6
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.55)
        Row {
            id: nameRow
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Icon {
                objectName: "tileMuted"
                visible: tile.muted
                name: "mic_off"
                size: tile.large ? 16 : 13
                color: "#E74C3C"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "tileNameText"
                text: tile.name
                color: "white"
                font.pixelSize: tile.large ? 13 : 11
                textFormat: Text.PlainText
                elide: Text.ElideRight
                width: Math.min(implicitWidth, tile.width - 30 - (tile.muted ? 18 : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Rectangle {
        objectName: "tileHand"
        visible: tile.handUp
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 6
        width: hand.implicitWidth + 10
        height: hand.implicitHeight + 4
        radius: 6
        color: "#2980B9"
        Text {
            id: hand
            anchors.centerIn: parent
            text: "✋"
            font.pixelSize: tile.large ? 16 : 12
            font.family: Theme.emojiFamily
        }
    }

    Text {
        objectName: "tileReaction"
        visible: tile.reaction !== ""
        anchors.centerIn: parent
        text: tile.reaction
        font.pixelSize: tile.large ? 72 : 44
        font.family: Theme.emojiFamily
        textFormat: Text.PlainText
    }

    // Media that arrives but does not decrypt is never shown; this says why.
    Rectangle {
        objectName: "tileUndecryptable"
        visible: tile.undecryptable
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 6
        width: undecryptableText.implicitWidth + 12
        height: undecryptableText.implicitHeight + 6
        radius: 6
        color: "#C0392B"
        Text {
            id: undecryptableText
            anchors.centerIn: parent
            text: "Kan niet ontsleutelen"
            color: "white"
            font.pixelSize: tile.large ? 13 : 11
            textFormat: Text.PlainText
        }
    }

    Rectangle {
        objectName: "tileQuality"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 6
        width: 10
        height: 10
        radius: 5
        color: tile.qualityColor
    }
}
