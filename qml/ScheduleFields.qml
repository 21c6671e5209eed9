import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// Date, start time and duration of a meeting planned for later; made the first time the
// planning switch is on (the duration list is not needed before).
ColumnLayout {
    id: fields
    required property MeetingHubState hub
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        KvButton {
            objectName: "dateButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "calendar_today"
            text: fields.hub.dateLabel
            onClicked: fields.hub.pickDate()
        }
        KvButton {
            objectName: "timeButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "schedule"
            text: fields.hub.timeLabel
            onClicked: fields.hub.pickTime()
        }
    }

    ComboBox {
        objectName: "durationBox"
        Layout.fillWidth: true
        Accessible.name: "Duur"
        model: fields.hub.durationModel()
        textRole: "text"
        valueRole: "value"
        onActivated: fields.hub._durationMin = currentValue
        // Bound once the model is in: indexOfValue answers -1 before, and is not re-run when
        // the model arrives.
        Component.onCompleted: currentIndex = Qt.binding(() => indexOfValue(fields.hub._durationMin))
    }
}
