import QtQuick
import Quorvdesk

// Where the keyboard is: a ring just outside its parent while shown.
Rectangle {
    property bool shown: false
    anchors.fill: parent
    anchors.margins: -3
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
}
