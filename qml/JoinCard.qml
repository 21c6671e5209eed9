import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// "Deelnemen met code": a code or a pasted invitation link; Enter joins.
HubCard {
    id: card
    required property MeetingHubState hub
    heading: "Deelnemen met code"
    iconName: "meeting_room"

    LabeledTextField {
        objectName: "codeField"
        Layout.fillWidth: true
        label: "Vergadercode of link"
        placeholderText: "XXXX-XXXX of plak de uitnodigingslink"
        // Distinct flags, so + is |; unlike |, Qt 6.4 compiles + to C++ (the interpreted lookup
        // builds the Qt namespace's whole enum table first, ~0.7 ms of the start).
        inputMethodHints: Qt.ImhPreferUppercase + Qt.ImhNoPredictiveText
        text: card.hub._codeField
        onTextEdited: card.hub._codeField = text
        // Enter does what the button does, and not while it cannot be pressed.
        onAccepted: if (!card.hub._joining) card.hub.joinFromField()
    }

    KvButton {
        objectName: "joinButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        highlighted: true
        Material.background: Theme.brand
        busy: card.hub._joining
        enabled: !card.hub._joining
        iconName: "login"
        text: card.hub._joining ? "Verbinden…" : "Deelnemen"
        onClicked: card.hub.joinFromField()
    }
}
