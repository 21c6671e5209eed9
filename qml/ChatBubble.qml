import QtQuick

// One chat entry: own entries at the right on the accent blue, others at the left on grey
// with the author's name above. Shows a file, a remote-help request or a text, in that order
// of precedence. Everything from other participants is plain text.
// A busy chat makes one of these per message, so a text entry is a rectangle and plain Text
// items placed by hand (no Layouts, no Controls); file and remote-help parts are loaded only
// for entries of their kind.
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

    // The entry's parts, from the map unless a list sets them from its model's roles: a text
    // entry is then shown without its map.
    property string author: entry.name !== undefined ? String(entry.name) : ""
    property bool mine: entry.me === true
    property string kind: entry.file !== undefined ? "file"
                        : entry.remote !== undefined ? "remote" : "text"
    property string body: entry.text !== undefined ? String(entry.text) : ""
    // The widest the content may be.
    readonly property real inner: maxWidth - 24
    implicitHeight: box.height + 6

    Rectangle {
        id: box
        objectName: "chatBubble"
        x: bubble.mine ? bubble.width - width : 0
        width: Math.min(bubble.maxWidth, Math.max(header.width, body.visible ? body.contentWidth : 0,
                                                  notSent.visible ? notSent.implicitWidth : 0,
                                                  part.item ? part.item.implicitWidth : 0) + 24)
        height: (notSent.visible ? notSent.y + notSent.height : part.active ? part.y + part.height
                                                                           : body.y + body.height) + 8
        radius: 12
        color: bubble.mine ? Theme.brand : "#3A3A3A"
        opacity: bubble.sendState === "waiting" ? 0.6 : 1

        // The author's name, and the note after it, on one line.
        Item {
            id: header
            x: 12
            y: 8
            visible: !bubble.mine
            width: visible ? authorText.width + (note.visible ? 4 + note.width : 0) : 0
            height: visible ? authorText.height : 0
            Text {
                id: authorText
                objectName: "chatAuthor"
                text: bubble.author
                width: Math.min(implicitWidth, bubble.inner - (note.visible ? 4 + note.width : 0))
                color: "#8FCBF5"
                font.pixelSize: 11
                font.bold: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Text {
                id: note
                objectName: "chatAuthorNote"
                visible: bubble.authorNote !== ""
                x: authorText.width + 4
                width: Math.min(implicitWidth, bubble.inner / 2)
                text: visible ? "(" + bubble.authorNote + ")" : ""
                color: Qt.rgba(1, 1, 1, 0.5)
                font.pixelSize: 11
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }

        // Text entry: laid out once at the widest, the bubble takes the width the lines need.
        Text {
            id: body
            objectName: "chatText"
            visible: bubble.kind === "text"
            x: 12
            y: header.visible ? header.y + header.height + 4 : 8
            width: bubble.inner
            text: visible ? bubble.body : ""
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            textFormat: Text.PlainText
        }

        // File entry and remote-help entry.
        Loader {
            id: part
            x: 12
            y: body.y
            width: bubble.inner
            active: bubble.kind !== "text"
            visible: active
            sourceComponent: bubble.kind === "file" ? filePart : bubble.kind === "remote" ? remotePart : null
        }

        Text {
            id: notSent
            objectName: "chatNotSent"
            visible: bubble.sendState === "notSent"
            x: 12
            y: (part.active ? part.y + part.height : body.y + body.height) + 4
            text: "Niet verzonden"
            color: "#FFD2CC"
            font.pixelSize: 11
            font.italic: true
            textFormat: Text.PlainText
        }
    }

    Component {
        id: filePart
        Column {
            spacing: 4
            Text {
                objectName: "chatFileName"
                width: Math.min(implicitWidth, bubble.inner)
                text: "📄 " + (bubble.entry.file.fn !== undefined && bubble.entry.file.fn !== null
                              ? bubble.fileNameText(bubble.entry.file.fn) : "bestand")
                color: "white"
                font.pixelSize: 14
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
            }
            Text {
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

    Component {
        id: remotePart
        Column {
            spacing: 4
            Text {
                text: "🖥️ Hulp op afstand gevraagd"
                color: "white"
                font.pixelSize: 14
                font.bold: true
                textFormat: Text.PlainText
            }
            TextEdit {
                objectName: "chatRemoteCode"
                width: Math.min(implicitWidth, bubble.inner)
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
