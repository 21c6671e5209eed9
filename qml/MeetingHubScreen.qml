import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Kessmar.Vergaderen

// The meeting hub: create or schedule a meeting and share it, or join one by code or link.
// A granted join pushes the call page on top; when that page goes, the hub clears up.
Page {
    id: page
    objectName: "meetingHubScreen"
    // The navigation stack calls open on; the start-up gate hands in its own.
    property StackView stackView: StackView.view
    readonly property alias hubState: hub
    background: Rectangle { color: "#F4F6F8" }

    // The call page, and the media modules it imports, are not part of the hub's first frame:
    // they are compiled in the background once that frame is out, so a join does not wait
    // for them either. The automatic update check also waits for that frame.
    property Component callPage: null
    Connections {
        target: page.Window.window
        enabled: page.callPage === null
        function onFrameSwapped() {
            hub.firstFrameShown()
            page.callPage = Qt.createComponent(Qt.resolvedUrl("LivekitCallScreen.qml"), Component.Asynchronous)
        }
    }

    MeetingHubState {
        id: hub
        Component.onCompleted: start()
        onOpenCall: params => {
            const ready = page.callPage !== null && page.callPage.status === Component.Ready
            // At once, without the sliding transition: its frames would be drawn while the call
            // connects, and every step of the join would wait behind them.
            const call = page.stackView.push(ready ? page.callPage : Qt.resolvedUrl("LivekitCallScreen.qml"), params,
                                             StackView.Immediate)
            // Whichever way the call page leaves the stack.
            if (call)
                call.StackView.removed.connect(hub.callClosed)
        }
        onFocusCleared: page.forceActiveFocus()
        onSnackRequested: text => snacks.show(text)
        onPromptRequested: prompt => {
            // Each dialog loads the first time it is asked for.
            const dialogs = { name: "NameDialog.qml", hostSecret: "HostSecretDialog.qml",
                              date: "DatePickerDialog.qml", time: "TimePickerDialog.qml",
                              update: "UpdateDialog.qml" }
            const file = dialogs[prompt.kind]
            if (!file) {
                prompt.cancel()
                return
            }
            Qt.createComponent(Qt.resolvedUrl(file)).createObject(page, { prompt: prompt }).open()
        }
    }
    Component.onDestruction: hub.shown = false


    header: ToolBar {
        Material.background: Theme.brand
        Material.foreground: "white"
        // Its shadow is a layer that the software renderer cannot draw, nor the bar with it.
        Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 4
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Label {
                Layout.fillWidth: true
                text: "Vergaderen"
                font.pixelSize: 20
                color: "white"
            }
            ToolButton {
                objectName: "nameButton"
                readonly property string tip: "Naam wijzigen (" + hub._name + ")"
                Accessible.name: tip
                // The templates' attached tool tip: the same one, but the style's ToolTip is
                // compiled only when one first shows, not before the hub's first frame.
                T.ToolTip.text: tip
                T.ToolTip.visible: hovered || visualFocus
                T.ToolTip.delay: 500
                contentItem: Icon { name: "person"; color: "white" }
                onClicked: hub.changeName()
            }
            ToolButton {
                objectName: "hostPasswordButton"
                Accessible.name: "Host-wachtwoord"
                T.ToolTip.text: "Host-wachtwoord"
                T.ToolTip.visible: hovered || visualFocus
                T.ToolTip.delay: 500
                contentItem: Icon { name: "vpn_key"; color: "white" }
                onClicked: hub.setHostPassword()
            }
        }
    }

    // A Flickable with a scroll bar rather than a ScrollView: the same scrolling with fewer
    // controls to make before the first frame.
    Flickable {
        id: scroller
        objectName: "hubScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 32, 640)
            x: (scroller.width - width) / 2
            spacing: 16

            Item { Layout.preferredHeight: 4 }
            CreateCard { hub: hub }
            JoinCard { hub: hub }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Genodigden hebben geen app nodig — ze openen de link in de browser."
                font.pixelSize: 12
                color: Theme.greyText
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "versionButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                font.capitalization: Font.MixedCase
                font.pixelSize: 12
                Material.foreground: Theme.greyText
                text: hub._version === "" ? "Controleer op updates"
                                          : "Versie " + hub._version + " — controleer op updates"
                onClicked: hub.checkUpdate()
            }
            Item { Layout.preferredHeight: 56 }
        }
    }

    SnackQueue { id: snacks; objectName: "snacks" }
}
