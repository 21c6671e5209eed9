import QtQuick
import QtQuick.Controls
import Kessmar.Vergaderen

// The reaction picker: a dark sheet from the bottom edge with the reaction emoji. Answers the
// state's "emojiBar" prompt with the tapped emoji; closing it otherwise answers nothing.
Popup {
    id: sheet
    property var prompt: null
    property var emoji: []

    function openFor(p) {
        prompt = p
        emoji = p.args.emoji
        open()
    }

    parent: Overlay.overlay
    modal: true
    width: parent ? parent.width : 0
    y: parent ? parent.height - height : 0
    padding: 0
    topPadding: 18
    bottomPadding: 18
    leftPadding: 16
    rightPadding: 16
    background: Rectangle {
        color: "#202020"
        radius: 16
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
    }
    onClosed: {
        if (prompt)
            prompt.cancel()
        prompt = null
    }

    contentItem: CenteredWrap {
        id: wrap
        spacing: 14
        rowSpacing: 14
        implicitWidth: sheet.width - 32
        Repeater {
            model: sheet.emoji
            delegate: AbstractButton {
                objectName: "emoji_" + index
                required property string modelData
                required property int index
                Accessible.role: Accessible.Button
                Accessible.name: modelData
                contentItem: Text {
                    text: modelData
                    font.pixelSize: 36
                    font.family: Theme.emojiFamily
                    textFormat: Text.PlainText
                }
                background: null
                onClicked: {
                    const p = sheet.prompt
                    sheet.prompt = null
                    sheet.close()
                    if (p)
                        p.accept(modelData)
                }
            }
        }
    }
}
