import QtQuick
import QtQuick.Controls
import Kessmar.Vergaderen

// First route: a busy sign until the stored name is known, then the welcome screen or the
// hub in its own place.
Page {
    id: gate
    objectName: "startupGate"

    StartupGateState {
        id: state
        Component.onCompleted: start()
    }
    Component.onDestruction: state.shown = false

    BusyDots {
        objectName: "gateSpinner"
        anchors.centerIn: parent
        color: Theme.brand
        dotSize: 10
        visible: state.decision === StartupGateState.Undecided
    }

    Loader {
        anchors.fill: parent
        active: state.decision === StartupGateState.HasName
        sourceComponent: hubComponent
    }
    // By file: with a name stored, the welcome screen is never compiled.
    Loader {
        id: welcome
        anchors.fill: parent
        active: state.decision === StartupGateState.NoName
        source: "WelcomeScreen.qml"
    }
    Connections {
        target: welcome.item
        // The route is replaced: no way back to the gate or the welcome screen.
        function onContinued() { gate.StackView.view.replace(null, "MeetingHubScreen.qml") }
    }

    Component { id: hubComponent; MeetingHubScreen { stackView: gate.StackView.view } }
}
