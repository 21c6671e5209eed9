import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// The in-call screen. The hub pushes it with the seven texts below; popping it ends the call.
Page {
    id: page
    objectName: "livekitCallScreen"
    property string roomName
    // title: Page's own text property carries the meeting title.
    property string token
    property string serverUrl
    property string e2eeKey
    property string joinUrl
    property string inviteCode
    readonly property alias callState: call
    // Where the screen-share banner and the chat panel are drawn, over the participant view.
    readonly property alias overlayLayer: overlays
    // Nobody reads 50 messages a second: under a flood the chat list and the unread badge
    // change ten times a second, which spares a frame per message (a quiet chat shows each
    // message at once); a flood that goes on slows them to twice a second.
    readonly property int messagePace: 100
    readonly property int longestMessagePace: 500
    background: Rectangle { color: "black" }

    // Leaves the page; the state tears the call down when the page goes.
    function close() {
        if (page.StackView.view)
            page.StackView.view.pop()
        else
            page.destroy()
    }

    LivekitCallState {
        id: call
        roomName: page.roomName
        title: page.title
        token: page.token
        serverUrl: page.serverUrl
        e2eeKey: page.e2eeKey
        joinUrl: page.joinUrl
        inviteCode: page.inviteCode
        onCloseRequested: page.close()
    }
    Component.onDestruction: call.shown = false
    Connections {
        target: call
        function onSnackRequested(text) { snacks.show(text) }
        function onPromptRequested(prompt) {
            if (prompt.kind === "emojiBar")
                page.sheet(emojiSheet).openFor(prompt)
            else
                page.promptRequested(prompt)
        }
    }
    // Prompts of the other call flows (screen picker, ...) go to whoever handles them.
    signal promptRequested(var prompt)

    Shortcut {
        sequence: "Ctrl+D"
        enabled: page.visible
        onActivated: call.toggleMic()
    }
    Shortcut {
        sequence: "Ctrl+E"
        enabled: page.visible
        onActivated: call.toggleCam()
    }

    header: Rectangle {
        objectName: "callTitleBar"
        color: "black"
        height: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 16
            spacing: 8
            ToolButton {
                objectName: "backButton"
                Accessible.name: "Terug"
                contentItem: Icon { name: "arrow_back"; color: "white"; size: 24 }
                onClicked: page.close()
            }
            Label {
                objectName: "callTitle"
                Layout.fillWidth: true
                text: call.heading
                color: "white"
                font.pixelSize: 18
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Icon { name: "people"; color: Qt.rgba(1, 1, 1, 0.7); size: 20 }
            Label {
                objectName: "participantCount"
                text: call.participants.count
                color: "white"
                font.pixelSize: 16
                textFormat: Text.PlainText
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Item {
                objectName: "mainArea"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Label {
                    objectName: "callStatus"
                    visible: featuredTile.count === 0
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 32)
                    text: call.status
                    color: "white"
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    textFormat: Text.PlainText
                }

                Repeater {
                    id: featuredTile
                    model: call.featuredTile
                    delegate: CallTile {
                        objectName: "featuredTile"
                        anchors.fill: parent
                        anchors.margins: 6
                        large: true
                    }
                }
            }

            // The strip has a slot of its own so that it can leave the scene while the chat
            // sheet covers it without the layout above moving: hidden, its tiles cost nothing
            // in a frame or a speaker turn (the panel and the call's body share coordinates).
            Item {
                id: stripSlot
                Layout.fillWidth: true
                Layout.preferredHeight: 104
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                visible: featuredTile.count > 0 && strip.count > 0

                // Covered, its tiles also stop following the speaker turns (the model holds
                // them as they are and catches up in one go when the sheet goes).
                readonly property bool covered: chatPanel.visible && chatPanel.item !== null
                                                && stripSlot.y >= chatPanel.item.coverTop
                Binding {
                    target: call.strip
                    property: "holding"
                    value: stripSlot.covered
                }

                ListView {
                    id: strip
                    objectName: "participantStrip"
                    anchors.fill: parent
                    visible: !stripSlot.covered
                    orientation: ListView.Horizontal
                    spacing: 6
                    clip: true
                    // A tile scrolled or moved out of view waits for the next one to come into view
                    // instead of being destroyed and made again.
                    reuseItems: true
                    model: call.strip
                    delegate: CallTile {
                        width: 104 * 3 / 4
                        height: 104
                    }
                }
            }

            Item { Layout.preferredHeight: 6 }

            // Like the strip, the control bar leaves the scene while the chat sheet covers it;
            // its slot keeps the place (a hidden bar keeps its rows and so its height).
            Item {
                id: controlSlot
                Layout.fillWidth: true
                Layout.preferredHeight: controlBar.implicitHeight
                Layout.bottomMargin: 8

                CallControlBar {
                    id: controlBar
                    objectName: "controlBar"
                    width: parent.width
                    visible: !(chatPanel.visible && chatPanel.item !== null && controlSlot.y >= chatPanel.item.coverTop)
                    callState: call
                    badgePace: page.messagePace
                    longestBadgePace: page.longestMessagePace
                }
            }
        }

        // Screen-share banner and chat panel, over the participant view.
        Item {
            id: overlays
            objectName: "callOverlays"
            anchors.fill: parent
        }
    }

    // The sheets and the chat are made the first time they are asked for: the page's first
    // frame, and the join that starts with the page, do not wait for them.
    function sheet(loader) {
        loader.active = true
        return loader.item
    }
    Loader {
        id: emojiSheet
        active: false
        sourceComponent: Component { EmojiSheet { objectName: "emojiSheet" } }
    }

    ConnectionBanner {
        id: connectionBanner
        objectName: "connectionBanner"
        parent: overlays
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: call.connectionBanner !== ""
        text: call.connectionBanner
        canRetry: call.canReconnect
        onRetryRequested: call.reconnect()
    }

    // --- screen sharing, chat, remote help and invitations
    ScreenShareBanner {
        objectName: "shareBanner"
        parent: overlays
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: connectionBanner.visible ? connectionBanner.bottom : parent.top
        visible: call.sharing
        onStopRequested: call.toggleScreenShare()
    }
    Loader {
        id: chatPanel
        parent: overlays
        anchors.fill: parent
        active: false
        visible: call.chatOpen
        sourceComponent: Component {
            ChatPanel {
                visible: call.chatOpen
                entries: call.chat
                pace: page.messagePace
                longestPace: page.longestMessagePace
                inputText: call.chatInput
                transfers: call.transfers
                sizeText: sz => call.fileSizeText(sz)
                fileNameText: fn => call.fileNameText(fn)
                onInputEdited: text => call.chatInput = text
                onCloseRequested: call.chatOpen = false
                onSendRequested: call.sendChat()
                onAttachRequested: call.shareFile()
                onDownloadRequested: file => call.downloadFile(file)
                onCopyRequested: text => call.copyText(text)
                onHelperRequested: call.openHelpDownload(false)
            }
        }
    }
    Loader {
        id: sharePicker
        active: false
        sourceComponent: Component { SharePicker {} }
    }
    Loader {
        id: remoteHelpSheet
        active: false
        sourceComponent: Component {
            RemoteHelpSheet {
                submit: text => call.submitRemoteCode(text)
                onWindowsDownloadRequested: call.openHelpDownload(false)
                onMacDownloadRequested: call.openHelpDownload(true)
            }
        }
    }
    Loader {
        id: inviteSheet
        active: false
        sourceComponent: Component {
            InviteSheet {
                inviteCode: call.inviteCode
                onCopyRequested: call.copyInviteLink()
                onWhatsAppRequested: call.shareInviteWhatsApp()
                onMailRequested: call.shareInviteMail()
            }
        }
    }
    Connections {
        target: call
        function onChatOpenChanged() {
            if (call.chatOpen)
                chatPanel.active = true
        }
    }
    Connections {
        target: call
        // A closed panel has nothing to scroll (opening it asks again), and a panel that holds
        // new entries back jumps once they are let in: no script per message under a flood.
        enabled: chatPanel.visible && chatPanel.item !== null && !chatPanel.item.scrollWhenReleased
        function onChatScrollRequested() { chatPanel.item.scrollToEnd() }
    }
    Connections {
        target: call
        function onRemoteHelpRequested() { page.sheet(remoteHelpSheet).open() }
        function onInviteSheetRequested() { page.sheet(inviteSheet).open() }
    }
    onPromptRequested: prompt => {
        if (prompt.kind === "sharePicker")
            page.sheet(sharePicker).openFor(prompt)
    }

    SnackQueue { id: snacks; objectName: "snacks" }
}
