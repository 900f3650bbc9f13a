import QtQuick
import QtQuick.Shapes

// A small gear button.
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
            strokeWidth: 2.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathSvg {
                path: "M 12 8 A 4 4 0 1 1 11.99 8 "
                      + "M 12 1 L 12 4 M 12 20 L 12 23 M 1 12 L 4 12 M 20 12 L 23 12 "
                      + "M 4.2 4.2 L 6.3 6.3 M 17.7 17.7 L 19.8 19.8 "
                      + "M 4.2 19.8 L 6.3 17.7 M 17.7 6.3 L 19.8 4.2 "
                      + "M 12 4 A 8 8 0 1 1 11.99 4"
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
