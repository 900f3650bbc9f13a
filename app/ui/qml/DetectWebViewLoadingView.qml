import QtQuick
import QtQuick.Controls
import Quorvdesk

// A centred progress indicator and a text, on a background when one is given.
Rectangle {
    id: loading
    property string text
    property color background: "transparent"

    color: background
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Column {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: loading.visible
            palette.dark: Theme.darkGreen
        }
        Text {
            objectName: "detectLoadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: loading.text
            color: Theme.secondaryText
            font.pixelSize: Theme.fontBody
        }
    }
}
