import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The in-call screen. The hub pushes it with the seven texts below; popping it ends the call.
Page {
    id: page
    objectName: "livekitCallScreen"
    property string roomName
    property string title
    property string token
    property string serverUrl
    property string e2eeKey
    property string joinUrl
    property string inviteCode
    background: Rectangle { color: "black" }
}
