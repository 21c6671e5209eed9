import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Passing the invitation on from inside a call: copy the link, WhatsApp or e-mail.
DarkSheet {
    id: sheet
    objectName: "inviteSheet"
    property string inviteCode
    signal copyRequested()
    signal whatsAppRequested()
    signal mailRequested()
    leftPadding: 0
    rightPadding: 0

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            objectName: "inviteCodeLine"
            visible: sheet.inviteCode !== ""
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            horizontalAlignment: Text.AlignHCenter
            text: "Code: " + sheet.inviteCode
            color: "white"
            font.pixelSize: 26
            font.bold: true
            font.letterSpacing: 4
            textFormat: Text.PlainText
        }
        Repeater {
            model: [
                { name: "inviteCopy", icon: "link", text: "Kopieer uitnodigingslink" },
                { name: "inviteWhatsApp", icon: "chat", text: "Delen via WhatsApp" },
                { name: "inviteMail", icon: "mail", text: "Delen via e-mail" }
            ]
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: modelData.name
                Layout.fillWidth: true
                Accessible.name: modelData.text
                contentItem: RowLayout {
                    spacing: 16
                    Icon { name: row.modelData.icon; color: "#BDBDBD"; size: 24 }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.text
                        color: "white"
                        font.pixelSize: 15
                    }
                }
                onClicked: {
                    sheet.close()
                    if (index === 0)
                        sheet.copyRequested()
                    else if (index === 1)
                        sheet.whatsAppRequested()
                    else
                        sheet.mailRequested()
                }
            }
        }
    }
}
