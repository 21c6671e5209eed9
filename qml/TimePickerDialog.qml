import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A 24-hour time picker: hour and minute, each by buttons, arrow keys or typing.
// Answers { hour, minute }.
PromptDialog {
    id: dialog
    objectName: "timePicker"
    function two(n) { return (n < 10 ? "0" : "") + n }
    function value() { return { hour: hours.value, minute: minutes.value } }
    title: two(hours.value) + ":" + two(minutes.value)
    width: 360
    onOpened: hours.contentItem.forceActiveFocus()

    component TimeBox: SpinBox {
        editable: true
        wrap: true
        font.pixelSize: 22
        textFromValue: (v, locale) => dialog.two(v)
        valueFromText: (text, locale) => parseInt(text, 10)
        validator: IntValidator { bottom: 0; top: 59 }
    }

    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        TimeBox {
            id: hours
            objectName: "hourBox"
            Accessible.name: "Uur"
            from: 0
            to: 23
            value: dialog.args.hour ?? 0
        }
        Label { text: ":"; font.pixelSize: 26 }
        TimeBox {
            id: minutes
            objectName: "minuteBox"
            Accessible.name: "Minuut"
            from: 0
            to: 59
            value: dialog.args.minute ?? 0
        }
    }
}
