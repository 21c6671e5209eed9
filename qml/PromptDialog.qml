import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// A modal dialog that answers one Prompt: accept(value) through answer(), and any other way
// of closing (Escape, a click outside, "Annuleren") cancels it. It removes itself when closed.
Dialog {
    id: dialog
    property Prompt prompt
    // The question's details, read once: they stay while the dialog closes.
    property var args: ({})
    property bool answered: false
    property string acceptText: "OK"
    property string rejectText: "Annuleren"
    property bool canAccept: true
    property bool showAccept: true
    property bool acceptHighlighted: false

    function answer(value) {
        if (!answered && prompt) {
            answered = true
            prompt.accept(value)
        }
        close()
    }
    // The value "OK"/"Opslaan" gives; each dialog says what it is.
    function value() { return undefined }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Component.onCompleted: if (prompt) args = prompt.args
    onClosed: {
        if (!answered && prompt) {
            answered = true
            prompt.cancel()
        }
        dialog.destroy()
    }

    // Titles may carry outside text (a version name): never read as markup.
    header: Label {
        objectName: "dialogTitle"
        text: dialog.title
        visible: dialog.title !== ""
        textFormat: Text.PlainText
        elide: Label.ElideRight
        font.bold: true
        font.pixelSize: 18
        padding: 24
        bottomPadding: 0
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KvButton {
            objectName: "dialogReject"
            text: dialog.rejectText
            flat: true
            Layout.bottomMargin: 8
            onClicked: dialog.close()
        }
        KvButton {
            objectName: "dialogAccept"
            visible: dialog.showAccept
            text: dialog.acceptText
            flat: !dialog.acceptHighlighted
            highlighted: dialog.acceptHighlighted
            Material.background: dialog.acceptHighlighted ? Theme.brand : "transparent"
            enabled: dialog.canAccept
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.answer(dialog.value())
        }
    }
}
