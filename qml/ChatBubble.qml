import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One chat entry: own entries at the right on the accent blue, others at the left on grey
// with the author's name above. Shows a file, a remote-help request or a text, in that order
// of precedence. Everything from other participants is plain text.
Item {
    id: bubble
    property var entry: ({})
    property real maxWidth: 300
    // The size text of a file entry, from the file message's "sz".
    property var sizeText: function(sz) { return "" }
    // The name a file will be saved under, from the file message's "fn".
    property var fileNameText: function(fn) { return String(fn) }
    // Who the author is in the room when the name it sent says otherwise; shown dimmed.
    property string authorNote: ""
    // Own text entries: "sent", "waiting" (for the connection) or "notSent".
    property string sendState: "sent"
    signal downloadRequested(var file)
    signal copyRequested(string text)
    signal helperRequested()

    readonly property bool mine: entry.me === true
    readonly property string kind: entry.file !== undefined ? "file"
                                 : entry.remote !== undefined ? "remote" : "text"
    implicitHeight: box.height + 6

    Rectangle {
        id: box
        objectName: "chatBubble"
        anchors.right: bubble.mine ? parent.right : undefined
        anchors.left: bubble.mine ? undefined : parent.left
        width: Math.min(bubble.maxWidth, content.implicitWidth + 24)
        height: content.implicitHeight + 16
        radius: 12
        color: bubble.mine ? Theme.brand : "#3A3A3A"
        opacity: bubble.sendState === "waiting" ? 0.6 : 1

        ColumnLayout {
            id: content
            x: 12
            y: 8
            width: box.width - 24
            spacing: 4

            RowLayout {
                visible: !bubble.mine
                spacing: 4
                Layout.maximumWidth: bubble.maxWidth - 24
                Label {
                    objectName: "chatAuthor"
                    text: bubble.entry.name !== undefined ? String(bubble.entry.name) : ""
                    color: "#8FCBF5"
                    font.pixelSize: 11
                    font.bold: true
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "chatAuthorNote"
                    visible: bubble.authorNote !== ""
                    text: "(" + bubble.authorNote + ")"
                    color: Qt.rgba(1, 1, 1, 0.5)
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                    Layout.maximumWidth: (bubble.maxWidth - 24) / 2
                    elide: Text.ElideRight
                }
            }

            // Text entry
            Label {
                objectName: "chatText"
                visible: bubble.kind === "text"
                Layout.maximumWidth: bubble.maxWidth - 24
                text: bubble.entry.text !== undefined ? String(bubble.entry.text) : ""
                color: "white"
                font.pixelSize: 14
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }

            Label {
                objectName: "chatNotSent"
                visible: bubble.sendState === "notSent"
                text: "Niet verzonden"
                color: "#FFD2CC"
                font.pixelSize: 11
                font.italic: true
                textFormat: Text.PlainText
            }

            // File entry and remote-help entry: built only for an entry of their kind, so a
            // text entry (nearly all of them) costs no buttons.
            Loader {
                active: bubble.kind === "file"
                visible: active
                Layout.maximumWidth: bubble.maxWidth - 24
                sourceComponent: ColumnLayout {
                    spacing: 4
                    Label {
                        objectName: "chatFileName"
                        Layout.maximumWidth: bubble.maxWidth - 24
                        text: "📄 " + (bubble.entry.file.fn !== undefined && bubble.entry.file.fn !== null
                                      ? bubble.fileNameText(bubble.entry.file.fn) : "bestand")
                        color: "white"
                        font.pixelSize: 14
                        wrapMode: Text.WrapAnywhere
                        textFormat: Text.PlainText
                    }
                    Label {
                        objectName: "chatFileSize"
                        text: bubble.sizeText(bubble.entry.file.sz) + " · 🔒 versleuteld"
                        color: Qt.rgba(1, 1, 1, 0.75)
                        font.pixelSize: 11
                        textFormat: Text.PlainText
                    }
                    CompactButton {
                        objectName: "chatDownload"
                        iconName: "download"
                        text: "Downloaden"
                        onClicked: bubble.downloadRequested(Object.assign({}, bubble.entry.file))
                    }
                }
            }

            Loader {
                active: bubble.kind === "remote"
                visible: active
                Layout.maximumWidth: bubble.maxWidth - 24
                sourceComponent: ColumnLayout {
                    spacing: 4
                    Label {
                        text: "🖥️ Hulp op afstand gevraagd"
                        color: "white"
                        font.pixelSize: 14
                        font.bold: true
                        textFormat: Text.PlainText
                    }
                    TextEdit {
                        objectName: "chatRemoteCode"
                        Layout.maximumWidth: bubble.maxWidth - 24
                        text: String(bubble.entry.remote)
                        readOnly: true
                        selectByMouse: true
                        color: "white"
                        selectionColor: "#1B4F72"
                        font.pixelSize: 16
                        font.letterSpacing: 1.5
                        wrapMode: TextEdit.WrapAnywhere
                        textFormat: TextEdit.PlainText
                    }
                    Row {
                        spacing: 6
                        CompactButton {
                            objectName: "chatRemoteCopy"
                            iconName: "content_copy"
                            text: "Kopieer"
                            onClicked: bubble.copyRequested(String(bubble.entry.remote))
                        }
                        CompactButton {
                            objectName: "chatRemoteHelper"
                            iconName: "download"
                            text: "Helper"
                            onClicked: bubble.helperRequested()
                        }
                    }
                }
            }
        }
    }
}
