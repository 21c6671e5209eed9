pragma Singleton
import QtQuick
import Kessmar.Vergaderen

// Colours and the icon font, shared by every view.
QtObject {
    readonly property color brand: "#2980B9"
    readonly property color textOnBrand: "white"
    readonly property color green: "#2ECC71"
    readonly property color red: "#E74C3C"
    readonly property color greyText: "#757575"
    readonly property string iconFamily: IconFont.family
    // Colour emoji (reactions, hands): without it text fonts draw some of them in black and white.
    readonly property string emojiFamily: Qt.platform.os === "windows" ? "Segoe UI Emoji" : "Noto Color Emoji"
}
