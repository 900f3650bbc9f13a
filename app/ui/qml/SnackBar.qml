import QtQuick
import Quorvdesk

// A short message at the bottom of the shell. A background that is not a colour (the pages pass
// an invalid or a transparent one for "no colour of its own") takes the default.
Rectangle {
    id: snackBar
    objectName: "snackBar"
    property string message: ""
    readonly property int defaultDurationMs: 4000

    function show(text, background, durationMs) {
        message = text
        color = background.valid && background.a > 0 ? background : Theme.snackBar
        hideTimer.interval = durationMs > 0 ? durationMs : defaultDurationMs
        visible = true
        hideTimer.restart()
    }

    visible: false
    height: label.implicitHeight + 28
    color: Theme.snackBar
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Text {
        id: label
        objectName: "snackBarText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        text: snackBar.message
        color: Theme.textOnGreen
        wrapMode: Text.Wrap
        font.pixelSize: Theme.fontBody
    }

    Timer {
        id: hideTimer
        onTriggered: snackBar.visible = false
    }
}
