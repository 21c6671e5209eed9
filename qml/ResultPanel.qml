import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kessmar.Vergaderen

// The meeting created last: when it starts, how to share it, joining it, and the host link.
Rectangle {
    id: panel
    objectName: "resultPanel"
    required property MeetingHubState hub
    implicitHeight: column.implicitHeight + 32
    radius: 10
    color: "#F4F8FB"
    border.color: "#D6E4EE"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "🔒 Beveiligde vergadering — deel de link"
            font.pixelSize: 13
            color: Theme.greyText
        }

        RowLayout {
            visible: panel.hub.hasCreatedStart
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Icon { name: "event"; size: 18; color: Theme.brand }
            Label {
                objectName: "createdWhen"
                text: panel.hub.createdWhenLine
                textFormat: Text.PlainText
                font.bold: true
            }
        }
        KvButton {
            objectName: "calendarButton"
            visible: panel.hub.hasCreatedStart
            Layout.alignment: Qt.AlignHCenter
            flat: true
            iconName: "event_available"
            text: "In agenda zetten"
            onClicked: panel.hub.addToCalendar()
        }

        Flow {
            id: shares
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(column.width, copyButton.implicitWidth + whatsAppButton.implicitWidth
                                                          + mailButton.implicitWidth + 2 * spacing)
            spacing: 8
            ShareBtn {
                id: copyButton
                objectName: "copyLinkButton"
                iconName: "link"
                text: "Kopieer link"
                onShare: panel.hub.copyJoinLink()
            }
            ShareBtn {
                id: whatsAppButton
                objectName: "whatsAppButton"
                iconName: "chat"
                text: "WhatsApp"
                bg: "#1F7A45"
                onShare: panel.hub.shareWhatsApp()
            }
            ShareBtn {
                id: mailButton
                objectName: "mailButton"
                iconName: "mail"
                text: "E-mail"
                bg: "#34495E"
                onShare: panel.hub.shareMail()
            }
        }

        KvButton {
            objectName: "joinCreatedButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            highlighted: true
            Material.background: "#27AE60"
            iconName: "videocam"
            enabled: panel.hub.joinWindowOpen
            text: panel.hub.joinCreatedLabel
            onClicked: panel.hub.joinCreated()
        }

        Rectangle {
            objectName: "hostLinkSection"
            visible: panel.hub._hostUrl !== ""
            Layout.fillWidth: true
            implicitHeight: hostColumn.implicitHeight + 24
            radius: 8
            color: "#FFF8E1"
            border.color: "#FFE082"
            ColumnLayout {
                id: hostColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6
                Label { text: "🔑 Host-link (voor jezelf)"; font.bold: true }
                Label {
                    Layout.fillWidth: true
                    text: "Open deze op je computer (web) om als host te modereren en je scherm te delen. Niet doorsturen."
                    font.pixelSize: 12
                    color: Theme.greyText
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    KvButton {
                        objectName: "copyHostLinkButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "link"
                        text: "Kopieer"
                        onClicked: panel.hub.copyHostLink()
                    }
                    KvButton {
                        objectName: "mailHostLinkButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        iconName: "mail"
                        text: "Mail"
                        onClicked: panel.hub.mailHostLink()
                    }
                }
            }
        }
    }
}
