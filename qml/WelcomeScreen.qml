import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

Page {
    id: page
    objectName: "welcomeScreen"
    signal continued()
    background: Rectangle { color: "white" }

    WelcomeScreenState {
        id: state
        name: nameField.text
        onFinished: page.continued()
    }
    Component.onDestruction: state.shown = false
    Component.onCompleted: nameField.forceActiveFocus()
    Connections {
        target: state
        function onSnackRequested(text) { snacks.show(text) }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(parent.width - 48, 420)
            x: (parent.width - width) / 2
            spacing: 16

            Item { Layout.preferredHeight: 48 }

            Rectangle {
                objectName: "logo"
                Layout.alignment: Qt.AlignHCenter
                width: 88; height: 88; radius: 24
                color: Theme.brand
                Icon { anchors.centerIn: parent; name: "videocam"; size: 48; color: "white" }
            }
            Label {
                Layout.fillWidth: true
                text: "Kessmar Vergaderen"
                font.pixelSize: 28
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "subtitle"
                Layout.fillWidth: true
                text: "Veilig videovergaderen — zonder account.\nVul je naam in en je kunt direct deelnemen."
                color: Theme.greyText
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                Layout.topMargin: 16
                focus: true
                placeholderText: "Naam zoals deelnemers die zien"
                inputMethodHints: Qt.ImhNoPredictiveText
                Accessible.name: "Je naam"
                onAccepted: state.continueAction()
                Label {
                    text: "Je naam"
                    font.pixelSize: 12
                    color: nameField.activeFocus ? nameField.Material.accent : Theme.greyText
                    anchors.bottom: parent.top
                    anchors.left: parent.left
                }
            }
            KvButton {
                objectName: "continueButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                text: state.busy ? "Even geduld…" : "Aan de slag"
                enabled: !state.busy
                highlighted: true
                Material.background: Theme.brand
                onClicked: state.continueAction()
            }
        }
    }

    SnackQueue { id: snacks; objectName: "snacks" }
}
