import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A 24-hour time picker: hour and minute wheels. Answers { hour, minute }.
PromptDialog {
    id: dialog
    objectName: "timePicker"
    function two(n) { return (n < 10 ? "0" : "") + n }
    function value() { return { hour: hours.currentIndex, minute: minutes.currentIndex } }
    title: two(hours.currentIndex) + ":" + two(minutes.currentIndex)
    width: 300
    onOpened: hours.forceActiveFocus()

    RowLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Tumbler {
            id: hours
            objectName: "hourTumbler"
            Accessible.name: "Uur"
            model: 24
            currentIndex: dialog.prompt ? dialog.prompt.args.hour : 0
            visibleItemCount: 5
            delegate: Label {
                text: dialog.two(modelData)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 22
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (hours.visibleItemCount / 2)
            }
        }
        Label { text: ":"; font.pixelSize: 26 }
        Tumbler {
            id: minutes
            objectName: "minuteTumbler"
            Accessible.name: "Minuut"
            model: 60
            currentIndex: dialog.prompt ? dialog.prompt.args.minute : 0
            visibleItemCount: 5
            delegate: Label {
                text: dialog.two(modelData)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 22
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (minutes.visibleItemCount / 2)
            }
        }
    }
}
