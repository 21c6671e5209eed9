import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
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
            id: scheduleSwitch
            objectName: "scheduleSwitch"
            Accessible.name: "Plannen voor later"
            checked: card.hub._schedule
            onToggled: card.hub._schedule = checked
            // Material's indicator, with the handle's shadow layer off on the software renderer,
            // which cannot draw it and drew no handle either.
            indicator: SwitchIndicator {
                x: scheduleSwitch.leftPadding + (scheduleSwitch.availableWidth - width) / 2
                y: scheduleSwitch.topPadding + (scheduleSwitch.availableHeight - height) / 2
                control: scheduleSwitch
                Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 1
                Ripple {
                    x: parent.handle.x + (parent.handle.width - width) / 2
                    y: parent.handle.y + (parent.handle.height - height) / 2
                    width: 28
                    height: 28
                    pressed: scheduleSwitch.pressed
                    active: scheduleSwitch.enabled && (scheduleSwitch.down || scheduleSwitch.visualFocus || scheduleSwitch.hovered)
                    color: scheduleSwitch.checked ? scheduleSwitch.Material.highlightedRippleColor : scheduleSwitch.Material.rippleColor
                }
            }
        }
    }

    // By file, not inline: what the switch shows is compiled only once it is needed.
    Loader {
        Layout.fillWidth: true
        active: card.hub._schedule
        visible: active
        Component.onCompleted: setSource("ScheduleFields.qml", { hub: card.hub })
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
    // open and not needed before; by file, so that it is not compiled before either.
    Loader {
        active: card.hub.hasCreated
        visible: active
        Layout.fillWidth: true
        Component.onCompleted: setSource("ResultPanel.qml", { hub: card.hub })
    }
}
