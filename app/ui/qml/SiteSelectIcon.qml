import QtQuick
import QtQuick.Shapes

// A small globe button.
Rectangle {
    id: icon
    property color iconColor: "white"
    property color hoverColor: Qt.rgba(1, 1, 1, 0.2)
    readonly property bool isHovered: area.containsMouse
    signal tap()

    implicitWidth: 40
    implicitHeight: 40
    radius: 8
    color: isHovered ? hoverColor : "transparent"

    Shape {
        anchors.centerIn: parent
        width: 24
        height: 24
        ShapePath {
            strokeColor: icon.iconColor
            strokeWidth: 2
            fillColor: "transparent"
            PathSvg {
                path: "M 12 2 A 10 10 0 1 1 11.99 2 M 12 2 A 4.5 10 0 1 0 12 22 "
                      + "M 12 2 A 4.5 10 0 1 1 12 22 M 2 12 L 22 12"
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.tap()
    }
}
