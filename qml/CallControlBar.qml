import QtQuick
import Kessmar.Vergaderen

// The row of call actions along the bottom of the call screen; wraps onto centred rows.
CenteredWrap {
    id: bar
    required property LivekitCallState callState
    // At most this often (ms) the chat button's count follows the unread messages.
    property int badgePace: 0
    property int longestBadgePace: badgePace
    readonly property color neutral: Qt.rgba(1, 1, 1, 0.24)
    readonly property color red: "#E74C3C"
    spacing: 4
    rowSpacing: 6

    PacedValue {
        id: unreadShown
        value: bar.callState.unread
        interval: bar.badgePace
        longestInterval: bar.longestBadgePace
    }

    CallBarButton {
        objectName: "micButton"
        label: "Microfoon"
        iconName: bar.callState.micOn ? "mic" : "mic_off"
        circleColor: bar.callState.micOn ? bar.neutral : bar.red
        toolTip: "Microfoon aan/uit (Ctrl+D)"
        onClicked: bar.callState.toggleMic()
        level: bar.callState.micOn ? bar.callState.micLevel : -1
        hasMenu: true
        onMenuRequested: micMenu.open()
        DeviceMenu {
            id: micMenu
            objectName: "micMenu"
            y: -height - 8
            sections: [{title: "Microfoon", kind: "microphone", entries: bar.callState.microphones},
                       {title: "Luidspreker", kind: "speaker", entries: bar.callState.speakers}]
            onChosen: (kind, id) => bar.callState.chooseDevice(kind, id)
        }
    }
    CallBarButton {
        objectName: "camButton"
        label: "Camera"
        iconName: bar.callState.camOn ? "videocam" : "videocam_off"
        circleColor: bar.callState.camOn ? bar.neutral : bar.red
        toolTip: "Camera aan/uit (Ctrl+E)"
        onClicked: bar.callState.toggleCam()
        hasMenu: true
        onMenuRequested: camMenu.open()
        DeviceMenu {
            id: camMenu
            objectName: "camMenu"
            y: -height - 8
            sections: [{title: "Camera", kind: "camera", entries: bar.callState.cameras}]
            onChosen: (kind, id) => bar.callState.chooseDevice(kind, id)
        }
    }
    CallBarButton {
        objectName: "screenButton"
        label: "Scherm"
        iconName: bar.callState.sharing ? "stop_screen_share" : "screen_share"
        circleColor: bar.callState.sharing ? "#27AE60" : bar.neutral
        onClicked: bar.callState.toggleScreenShare()
    }
    CallBarButton {
        objectName: "reactionButton"
        label: "Reactie"
        iconName: "sentiment_satisfied_alt"
        onClicked: bar.callState.showEmojiBar()
    }
    CallBarButton {
        objectName: "handButton"
        label: "Hand"
        iconName: "pan_tool"
        circleColor: bar.callState.myHandUp ? "#2980B9" : bar.neutral
        onClicked: bar.callState.toggleHand()
    }
    CallBarButton {
        objectName: "helpButton"
        label: "Hulp"
        iconName: "support_agent"
        onClicked: bar.callState.openRemoteHelp()
    }
    CallBarButton {
        objectName: "inviteButton"
        visible: bar.callState.joinUrl !== ""
        label: "Uitnodigen"
        iconName: "person_add"
        onClicked: bar.callState.shareInvite()
    }
    CallBarButton {
        objectName: "chatButton"
        label: "Chat"
        iconName: "chat_bubble_outline"
        badge: unreadShown.shown
        onClicked: bar.callState.openChat()
    }
    CallBarButton {
        objectName: "leaveButton"
        label: "Verlaten"
        iconName: "call_end"
        circleColor: bar.red
        onClicked: bar.callState.hangup()
    }
}
