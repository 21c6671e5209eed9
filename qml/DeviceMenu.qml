import QtQuick
import QtQuick.Controls

// A small dark menu of devices above a control-bar button: one or more sections, each a
// title and entries [{id, name, checked}] (CallState's device lists); the checked one shows
// a tick. Choosing an entry closes the menu and emits chosen.
Popup {
    id: menu
    // [{title, kind, entries}]
    property var sections: []
    signal chosen(string kind, string id)

    padding: 6
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: "#2B2B2B"
        radius: 8
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.15)
    }
    contentItem: Column {
        spacing: 2
        Repeater {
            model: menu.sections
            delegate: Column {
                id: section
                required property var modelData
                spacing: 0
                Text {
                    objectName: "deviceSection"
                    text: section.modelData.title
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.pixelSize: 11
                    font.bold: true
                    leftPadding: 8
                    topPadding: 4
                    bottomPadding: 2
                    textFormat: Text.PlainText
                }
                Repeater {
                    model: section.modelData.entries
                    delegate: ItemDelegate {
                        required property var modelData
                        objectName: "device:" + modelData.id
                        width: Math.max(implicitWidth, 260)
                        height: 32
                        checkable: false
                        highlighted: hovered
                        contentItem: Row {
                            spacing: 8
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "check"
                                size: 16
                                color: "white"
                                opacity: modelData.checked ? 1 : 0
                            }
                            Text {
                                objectName: "deviceName"
                                property bool ticked: modelData.checked
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                color: "white"
                                font.pixelSize: 13
                                elide: Text.ElideRight
                                width: 320
                                textFormat: Text.PlainText
                            }
                        }
                        background: Rectangle {
                            color: parent.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                            radius: 4
                        }
                        Accessible.role: Accessible.CheckBox
                        Accessible.checked: modelData.checked
                        onClicked: {
                            menu.close()
                            menu.chosen(section.modelData.kind, modelData.id)
                        }
                    }
                }
            }
        }
    }
}
