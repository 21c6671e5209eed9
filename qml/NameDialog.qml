import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Je naam": the display name, saved trimmed.
PromptDialog {
    id: dialog
    objectName: "nameDialog"
    title: "Je naam"
    acceptText: "Opslaan"
    width: Math.min(parent.width - 48, 420)
    function value() { return nameField.text.trim() }
    onOpened: nameField.forceActiveFocus()

    TextField {
        id: nameField
        objectName: "nameDialogField"
        width: parent.width
        text: dialog.args.text ?? ""
        placeholderText: "Naam zoals deelnemers die zien"
        Accessible.name: "Je naam"
        inputMethodHints: Qt.ImhNoPredictiveText
        onAccepted: dialog.answer(dialog.value())
    }
}
