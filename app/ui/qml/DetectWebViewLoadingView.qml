import QtQuick
import QtQuick.Controls

// A centred progress indicator and a text, on a background when one is given.
Rectangle {
    property string text
    property color background: "transparent"

    color: background

    Column {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Text {
            objectName: "detectLoadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: parent.parent.text
            color: "#FF666666"
            font.pixelSize: 14
        }
    }
}
