import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A Dutch month-grid date picker. The prompt gives the start date and the first and last
// selectable dates ("yyyy-MM-dd"); the answer is the chosen date in the same form.
PromptDialog {
    id: dialog
    objectName: "datePicker"
    readonly property var nl: Qt.locale("nl")
    readonly property var weekdays: ["zo", "ma", "di", "wo", "do", "vr", "za"]
    readonly property var months: ["jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"]
    property var chosen: parse(args.date ?? "")
    property var first: parse(args.first ?? "")
    property var last: parse(args.last ?? "")
    property int shownYear: chosen.y
    property int shownMonth: chosen.m // 0-based, as MonthGrid counts

    function parse(text) {
        var p = text.split("-")
        return p.length === 3 ? { y: +p[0], m: +p[1] - 1, d: +p[2] } : { y: 2000, m: 0, d: 1 }
    }
    function key(y, m, d) { return y * 10000 + m * 100 + d }
    function selectable(y, m, d) {
        var k = key(y, m, d)
        return k >= key(first.y, first.m, first.d) && k <= key(last.y, last.m, last.d)
    }
    function iso(p) {
        return p.y + "-" + (p.m < 9 ? "0" : "") + (p.m + 1) + "-" + (p.d < 10 ? "0" : "") + p.d
    }
    function shiftMonth(delta) {
        var m = shownMonth + delta
        shownYear += Math.floor(m / 12)
        shownMonth = ((m % 12) + 12) % 12
    }
    function value() { return iso(chosen) }

    title: {
        var d = new Date(chosen.y, chosen.m, chosen.d)
        return weekdays[d.getDay()] + " " + chosen.d + " " + months[chosen.m] + " " + chosen.y
    }
    width: 360

    ColumnLayout {
        width: parent.width
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                objectName: "previousMonth"
                Accessible.name: "Vorige maand"
                enabled: key(shownYear, shownMonth, 1) > key(first.y, first.m, 1)
                contentItem: Icon { name: "chevron_left"; color: parent.enabled ? Material.foreground : Theme.greyText }
                onClicked: shiftMonth(-1)
            }
            Label {
                objectName: "monthTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: nl.standaloneMonthName(shownMonth) + " " + shownYear
                font.bold: true
            }
            ToolButton {
                objectName: "nextMonth"
                Accessible.name: "Volgende maand"
                enabled: key(shownYear, shownMonth, 1) < key(last.y, last.m, 1)
                contentItem: Icon { name: "chevron_right"; color: parent.enabled ? Material.foreground : Theme.greyText }
                onClicked: shiftMonth(1)
            }
        }

        DayOfWeekRow {
            Layout.fillWidth: true
            locale: dialog.nl
            delegate: Label {
                text: model.shortName
                horizontalAlignment: Text.AlignHCenter
                color: Theme.greyText
            }
        }

        MonthGrid {
            id: grid
            objectName: "monthGrid"
            Layout.fillWidth: true
            locale: dialog.nl
            year: dialog.shownYear
            month: dialog.shownMonth
            delegate: AbstractButton {
                id: day
                readonly property bool inMonth: model.month === grid.month
                readonly property bool isChosen: model.year === dialog.chosen.y && model.month === dialog.chosen.m
                                                 && model.day === dialog.chosen.d
                objectName: "day-" + dialog.iso({ y: model.year, m: model.month, d: model.day })
                enabled: inMonth && dialog.selectable(model.year, model.month, model.day)
                opacity: inMonth ? 1 : 0
                implicitHeight: 40
                Accessible.name: model.day + " " + dialog.months[model.month] + " " + model.year
                background: Rectangle {
                    anchors.centerIn: parent
                    width: 36; height: 36; radius: 18
                    color: day.isChosen ? Theme.brand : "transparent"
                    border.color: model.today && !day.isChosen ? Theme.brand : "transparent"
                }
                contentItem: Label {
                    text: model.day
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: day.isChosen ? "white" : (day.enabled ? Material.foreground : "#BDBDBD")
                }
                onClicked: dialog.chosen = { y: model.year, m: model.month, d: model.day }
            }
        }
    }
}
