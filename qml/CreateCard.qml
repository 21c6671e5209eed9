import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// "Nieuwe vergadering": title, scheduling, the create button and the result panel.
HubCard {
    id: card
    required property MeetingHubState hub
    heading: "Nieuwe vergadering"
    iconName: "video_call"

    LabeledTextField {
        objectName: "titleField"
        Layout.fillWidth: true
        label: "Titel (optioneel)"
        placeholderText: "bijv. Bespreking jaarrekening"
        text: card.hub._titleField
        onTextEdited: card.hub._titleField = text
    }

    RowLayout {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: "Plannen voor later"; font.pixelSize: 15 }
            Label {
                Layout.fillWidth: true
                text: "Code is geldig rond de begintijd (30 min speling)"
                font.pixelSize: 12
                color: Theme.greyText
                wrapMode: Text.Wrap
            }
        }
        Switch {
            objectName: "scheduleSwitch"
            Accessible.name: "Plannen voor later"
            checked: card.hub._schedule
            onToggled: card.hub._schedule = checked
        }
    }

    RowLayout {
        visible: card.hub._schedule
        Layout.fillWidth: true
        spacing: 12
        KvButton {
            objectName: "dateButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "calendar_today"
            text: card.hub.dateLabel
            onClicked: card.hub.pickDate()
        }
        KvButton {
            objectName: "timeButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "schedule"
            text: card.hub.timeLabel
            onClicked: card.hub.pickTime()
        }
    }

    ComboBox {
        id: duration
        objectName: "durationBox"
        visible: card.hub._schedule
        Layout.fillWidth: true
        Accessible.name: "Duur"
        model: card.hub.durationModel()
        textRole: "text"
        valueRole: "value"
        currentIndex: indexOfValue(card.hub._durationMin)
        onActivated: card.hub._durationMin = currentValue
    }

    KvButton {
        objectName: "createButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        highlighted: true
        Material.background: Theme.brand
        busy: card.hub._creating
        enabled: !card.hub._creating
        iconName: "add"
        text: card.hub._creating ? "Aanmaken…" : "Vergadering aanmaken"
        onClicked: card.hub.create()
    }

    // Made once there is a meeting to show: its texts need the emoji font, which is slow to
    // open and not needed before.
    Loader {
        active: card.hub.hasCreated
        visible: active
        Layout.fillWidth: true
        sourceComponent: ResultPanel { hub: card.hub }
    }
}
