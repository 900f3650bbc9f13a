import QtQuick

// A short message at the bottom of the shell.
Rectangle {
    id: snackBar
    objectName: "snackBar"
    property string message: ""
    readonly property int defaultDurationMs: 4000

    function show(text, background, durationMs) {
        message = text
        color = background.a > 0 ? background : "#FF323232"
        hideTimer.interval = durationMs > 0 ? durationMs : defaultDurationMs
        visible = true
        hideTimer.restart()
    }

    visible: false
    height: label.implicitHeight + 28
    color: "#FF323232"

    Text {
        id: label
        objectName: "snackBarText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        text: snackBar.message
        color: "white"
        wrapMode: Text.Wrap
        font.pixelSize: 14
    }

    Timer {
        id: hideTimer
        onTriggered: snackBar.visible = false
    }
}
