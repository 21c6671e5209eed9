import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Host-wachtwoord": the password that lets this device create meetings, typed masked.
PromptDialog {
    id: dialog
    objectName: "hostSecretDialog"
    title: "Host-wachtwoord"
    acceptText: "Opslaan"
    width: Math.min(parent.width - 48, 460)
    function value() { return secretField.text.trim() }
    onOpened: secretField.forceActiveFocus()

    ColumnLayout {
        width: parent.width
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: "Om vergaderingen aan te maken is het host-wachtwoord nodig. Het wordt eenmalig opgeslagen op dit toestel."
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        TextField {
            id: secretField
            objectName: "hostSecretField"
            Layout.fillWidth: true
            text: dialog.args.text ?? ""
            placeholderText: "Host-wachtwoord"
            Accessible.name: "Host-wachtwoord"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onAccepted: dialog.answer(dialog.value())
        }
    }
}
