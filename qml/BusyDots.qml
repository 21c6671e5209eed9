import QtQuick

// A busy sign that is cheap on a software renderer: three dots, one lit at a time, stepped by
// a timer a few times a second. A spinning BusyIndicator makes the whole window redraw every
// frame, which on a machine without a GPU starves the work it is waiting for.
Row {
    id: dots
    property color color: "white"
    property real dotSize: 5
    property bool running: visible
    property int lit: 0
    spacing: dotSize * 0.6
    // What a screen reader says of it, as it did of the spinner this replaced.
    Accessible.role: Accessible.Indicator
    Accessible.name: "Bezig"

    Timer {
        interval: 180
        repeat: true
        running: dots.running
        onTriggered: dots.lit = (dots.lit + 1) % 3
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: dots.dotSize
            height: dots.dotSize
            radius: dots.dotSize / 2
            color: dots.color
            opacity: index === dots.lit ? 1 : 0.35
        }
    }
}
