import QtQuick
import QtMultimedia
import Kessmar.Vergaderen

// One participant: video or initial, name with muted microphone, hand, reaction and the
// connection-quality dot. Follows its own participant, so it repaints on its own.
Rectangle {
    id: tile
    required property LivekitCallState callState
    property var participant: null
    property bool large: false
    readonly property alias info: info

    radius: large ? 14 : 10
    color: "#1C1F24"
    border.width: info.speaking ? 3 : 1
    border.color: info.speaking ? "#2ECC71" : Qt.rgba(1, 1, 1, 0.1)
    Accessible.role: Accessible.Graphic
    Accessible.name: info.name

    ParticipantTile {
        id: info
        callState: tile.callState
        participant: tile.participant
    }

    VideoOutput {
        id: video
        objectName: "tileVideo"
        anchors.fill: parent
        anchors.margins: tile.border.width
        visible: info.videoTrack !== null && !info.undecryptable
        fillMode: VideoOutput.PreserveAspectFit
        transform: Scale {
            origin.x: video.width / 2
            xScale: info.mirrored ? -1 : 1
        }
        TrackVideoSink {
            track: info.videoTrack
            videoSink: video.videoSink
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
            text: info.initial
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
                visible: info.muted
                name: "mic_off"
                size: tile.large ? 16 : 13
                color: "#E74C3C"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "tileNameText"
                text: info.name
                color: "white"
                font.pixelSize: tile.large ? 13 : 11
                textFormat: Text.PlainText
                elide: Text.ElideRight
                width: Math.min(implicitWidth, tile.width - 30 - (info.muted ? 18 : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Rectangle {
        objectName: "tileHand"
        visible: info.handUp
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
        visible: info.reaction !== ""
        anchors.centerIn: parent
        text: info.reaction
        font.pixelSize: tile.large ? 72 : 44
        font.family: Theme.emojiFamily
        textFormat: Text.PlainText
    }

    // Media that arrives but does not decrypt is never shown; this says why.
    Rectangle {
        objectName: "tileUndecryptable"
        visible: info.undecryptable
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
        color: info.qualityColor
    }
}
