import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A newer release: "Later" (or a click outside) does nothing, "Updaten" downloads it.
PromptDialog {
    id: dialog
    objectName: "updateDialog"
    title: args.title ?? ""
    rejectText: "Later"
    acceptText: "Updaten"
    acceptHighlighted: true
    // Without a web address for the installer there is nothing to download.
    showAccept: args.canUpdate ?? false
    width: Math.min(parent.width - 48, 480)
    function value() { return "update" }

    Label {
        objectName: "updateNotes"
        width: parent.width
        text: dialog.args.notes ?? ""
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
