import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Wat wil je delen?": one row per screen, then one per window. Answers the state's
// "sharePicker" prompt with the chosen source's id; closing it otherwise answers nothing.
DarkSheet {
    id: sheet
    objectName: "sharePicker"
    property var prompt: null
    // [{id, label, kind: "screen" | "window"}], in the capture facility's order.
    property var sources: []
    maxHeightShare: 0.6
    leftPadding: 0
    rightPadding: 0

    function openFor(p) {
        prompt = p
        sources = p.args.sources
        open()
    }
    onClosed: {
        if (prompt)
            prompt.cancel()
        prompt = null
    }

    contentItem: ColumnLayout {
        spacing: 4
        Label {
            Layout.leftMargin: 20
            Layout.bottomMargin: 8
            text: "Wat wil je delen?"
            color: "white"
            font.pixelSize: 18
            font.bold: true
        }
        ListView {
            id: list
            objectName: "sharePickerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            implicitHeight: contentHeight
            clip: true
            interactive: contentHeight > height
            model: sheet.sources
            ScrollIndicator.vertical: ScrollIndicator {}
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "shareSource_" + index
                width: ListView.view.width
                text: modelData.label
                contentItem: RowLayout {
                    spacing: 16
                    Icon {
                        name: row.modelData.kind === "screen" ? "desktop_windows" : "web_asset"
                        color: "#BDBDBD"
                        size: 24
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.label
                        color: "white"
                        font.pixelSize: 15
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                    }
                }
                onClicked: {
                    const p = sheet.prompt
                    sheet.prompt = null
                    sheet.close()
                    if (p)
                        p.accept(modelData.id)
                }
            }
        }
    }
}
