import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// The chat over the call's body: the dimmed area above closes it, the panel itself is
// anchored to the bottom, at most 62 % of the window high, with the entries, any running
// transfers and the input row.
Item {
    id: panel
    objectName: "chatPanel"
    // The call's ChatModel (roles "author", "mine", "kind", "body", "note" and "sendState";
    // file and remote-help entries are read whole with entryAt()).
    property var entries: null
    property string inputText
    // [{label, fraction}] of the file transfers running now.
    property var transfers: []
    property var sizeText: function(sz) { return "" }
    property var fileNameText: function(fn) { return String(fn) }
    signal closeRequested()
    signal inputEdited(string text)
    signal sendRequested()
    signal attachRequested()
    signal downloadRequested(var file)
    signal copyRequested(string text)
    signal helperRequested()
    // New entries reach the list at most this often (ms): a flood of messages is drawn a
    // batch at a time, in order, instead of one frame per message. While the flood goes on
    // the batches come further apart, up to `longestPace`.
    property int pace: 0
    property int longestPace: pace

    PacedRowsModel {
        id: shownEntries
        source: panel.entries
        interval: panel.pace
        longestInterval: panel.longestPace
        // A closed panel builds no rows; opening it brings them in as one insert.
        holding: !panel.visible
        onReleased: panel.scrollIfWaiting()
        // Whatever was held is in the list after a reset too.
        onModelReset: panel.scrollIfWaiting()
    }
    // Set while a jump to the end waits for held entries; the call screen sends no further
    // requests meanwhile.
    property bool scrollWhenReleased: false
    function scrollIfWaiting() {
        if (scrollWhenReleased) {
            scrollWhenReleased = false
            scrollToEnd()
        }
    }

    // Jumps to the newest entry. The list lays the new row out at once, so one jump is
    // enough as a rule; only when it lands short of the end (entries of other heights still
    // being built) is it repeated after the next frames until it holds.
    function scrollToEnd() {
        // The newest entry is still held back: jump once it is in the list.
        if (shownEntries.pending() > 0) {
            scrollWhenReleased = true
            return
        }
        list.positionViewAtEnd()
        if (list.atYEnd || !panel.visible)
            return
        scrollTries = 0
        scrollPending = true
        if (panel.Window.window)
            panel.Window.window.update()
    }
    property bool scrollPending: false
    property int scrollTries: 0
    Connections {
        target: panel.Window.window
        enabled: panel.scrollPending
        function onFrameSwapped() {
            if (!panel.visible || (panel.scrollTries > 0 && list.atYEnd) || panel.scrollTries >= 10) {
                panel.scrollPending = false
                return
            }
            panel.scrollTries++
            list.positionViewAtEnd()
            panel.Window.window.update()
        }
    }

    Rectangle {
        objectName: "chatDim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea {
            anchors.fill: parent
            onClicked: panel.closeRequested()
        }
    }

    // Where the sheet is opaque across its whole width, from the panel's top (below its rounded
    // corners): what lies wholly below is hidden while the panel shows.
    readonly property real coverTop: sheet.y + 16

    Item {
        id: sheet
        objectName: "chatSheet"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.min(parent.height, (panel.Window.height > 0 ? panel.Window.height : parent.height) * 0.62)
        Material.theme: Material.Dark
        Material.accent: Theme.brand
        // Rounded only at the top. Below the corners the sheet is one opaque square
        // rectangle, so a new entry redraws the sheet alone and not the call underneath
        // (the renderer skips what an opaque rectangle hides; a rounded one is not opaque).
        Rectangle { width: parent.width; height: 32; radius: 16; color: "#1E1E1E" }
        Rectangle { y: 16; width: parent.width; height: parent.height - 16; color: "#1E1E1E" }
        // Taps inside the panel stay inside it.
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 4
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 4
                spacing: 8
                Icon { name: "chat_bubble_outline"; color: "white"; size: 22 }
                Label {
                    Layout.fillWidth: true
                    text: "Chat"
                    color: "white"
                    font.pixelSize: 17
                    font.bold: true
                }
                ToolButton {
                    objectName: "chatClose"
                    Accessible.name: "Chat sluiten"
                    contentItem: Icon { name: "close"; color: "white"; size: 22 }
                    onClicked: panel.closeRequested()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Label {
                    objectName: "chatEmpty"
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: "Nog geen berichten"
                    color: "#9E9E9E"
                    font.pixelSize: 14
                }
                ListView {
                    id: list
                    objectName: "chatList"
                    anchors.fill: parent
                    anchors.margins: 10
                    visible: count > 0
                    clip: true
                    spacing: 4
                    model: shownEntries
                    // Rows scrolled out are kept for the next ones instead of being made anew.
                    reuseItems: true
                    // Only rows in view are made: under a flood the list jumps on past rows
                    // that were made ahead (and drawn into an extra frame) but never seen.
                    cacheBuffer: 0
                    // Worked out once here rather than in every row.
                    readonly property real bubbleMaxWidth: (panel.Window.width > 0 ? panel.Window.width : panel.width) * 0.7
                    ScrollIndicator.vertical: ScrollIndicator {}
                    delegate: ChatBubble {
                        required property int index
                        required author
                        required mine
                        required kind
                        required body
                        required property string note
                        required sendState
                        // Only file and remote-help entries need the whole map.
                        entry: kind === "text" ? ({}) : panel.entries.entryAt(index)
                        width: list.width
                        authorNote: note
                        maxWidth: list.bubbleMaxWidth
                        sizeText: panel.sizeText
                        fileNameText: panel.fileNameText
                        onDownloadRequested: file => panel.downloadRequested(file)
                        onCopyRequested: text => panel.copyRequested(text)
                        onHelperRequested: panel.helperRequested()
                    }
                }
            }

            Repeater {
                model: panel.transfers
                delegate: RowLayout {
                    required property var modelData
                    objectName: "chatTransfer"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 10
                    Label {
                        Layout.fillWidth: true
                        text: modelData.label
                        color: "#DDDDDD"
                        font.pixelSize: 12
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                    }
                    ProgressBar {
                        Layout.preferredWidth: 120
                        from: 0
                        to: 1
                        value: modelData.fraction
                        indeterminate: modelData.fraction < 0
                    }
                    Label {
                        text: modelData.fraction < 0 ? "" : Math.round(modelData.fraction * 100) + " %"
                        color: "#DDDDDD"
                        font.pixelSize: 12
                        Layout.preferredWidth: 36
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 6
                ToolButton {
                    objectName: "chatAttach"
                    Accessible.name: "Beveiligd bestand delen"
                    ToolTip.visible: hovered
                    ToolTip.text: "Beveiligd bestand delen"
                    contentItem: Icon { name: "attach_file"; color: "white"; size: 22 }
                    onClicked: panel.attachRequested()
                }
                ScrollView {
                    id: inputScroll
                    Layout.fillWidth: true
                    // One line to four, then the field scrolls.
                    Layout.preferredHeight: Math.min(input.implicitHeight,
                                                     input.topPadding + input.bottomPadding
                                                     + 4 * fontInfo.height + 1)
                    TextArea {
                        id: input
                        objectName: "chatInput"
                        placeholderText: "Bericht…"
                        wrapMode: TextEdit.Wrap
                        text: panel.inputText
                        color: "white"
                        Accessible.name: "Bericht"
                        onTextChanged: if (text !== panel.inputText) panel.inputEdited(text)
                        // Enter sends; Shift+Enter starts a new line.
                        Keys.onReturnPressed: event => {
                            if (event.modifiers & Qt.ShiftModifier) {
                                event.accepted = false
                            } else {
                                event.accepted = true
                                panel.sendRequested()
                            }
                        }
                        Keys.onEnterPressed: event => { event.accepted = true; panel.sendRequested() }
                    }
                    FontMetrics { id: fontInfo; font: input.font }
                }
                RoundButton {
                    objectName: "chatSend"
                    Accessible.name: "Versturen"
                    highlighted: true
                    Material.background: Theme.brand
                    contentItem: Icon { name: "send"; color: "white"; size: 20 }
                    onClicked: panel.sendRequested()
                }
            }
        }
    }
}
