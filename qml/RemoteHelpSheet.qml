import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Remote help: download the help tool, paste its ID + code, share it in the chat.
DarkSheet {
    id: sheet
    objectName: "remoteHelpSheet"
    signal windowsDownloadRequested()
    signal macDownloadRequested()
    // The view's answer decides: true closes the sheet, false keeps it open.
    property var submit: function(text) { return true }

    // Every opening starts with an empty field.
    onAboutToShow: codeField.clear()

    contentItem: ColumnLayout {
        spacing: 14
        Row {
            spacing: 6
            Label { text: "🖥️ "; font.pixelSize: 22; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Label {
                text: "Hulp op afstand"
                font.pixelSize: 19
                font.bold: true
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Label {
            objectName: "remoteHelpExplanation"
            Layout.fillWidth: true
            text: "Laat je helper veilig meekijken. 1) Open het hulpprogramma op je computer, 2) plak hieronder je ID + code, 3) deel het in de chat."
            color: "#DDDDDD"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        RowLayout {
            spacing: 12
            KvButton {
                objectName: "helpWindows"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "⬇ Windows"
                highlighted: true
                Material.background: Theme.brand
                onClicked: sheet.windowsDownloadRequested()
            }
            KvButton {
                objectName: "helpMac"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: " Mac"
                highlighted: true
                Material.background: "#424242"
                onClicked: sheet.macDownloadRequested()
            }
        }
        TextField {
            id: codeField
            objectName: "remoteCodeField"
            Layout.fillWidth: true
            placeholderText: "Jouw ID + code (uit het programma)"
            Accessible.name: "Jouw ID + code"
            onAccepted: shareButton.clicked()
        }
        KvButton {
            id: shareButton
            objectName: "remoteCodeShare"
            Layout.fillWidth: true
            text: "Deel code in de chat"
            highlighted: true
            Material.background: Theme.brand
            onClicked: {
                if (sheet.submit(codeField.text))
                    sheet.close()
            }
        }
    }
}
