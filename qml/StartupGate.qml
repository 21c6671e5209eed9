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
        active: state.decision !== StartupGateState.Undecided
        sourceComponent: state.decision === StartupGateState.HasName ? hubComponent : welcomeComponent
    }

    Component { id: hubComponent; MeetingHubScreen { stackView: gate.StackView.view } }
    Component {
        id: welcomeComponent
        WelcomeScreen {
            // The route is replaced: no way back to the gate or the welcome screen.
            onContinued: gate.StackView.view.replace(null, "MeetingHubScreen.qml")
        }
    }
}
