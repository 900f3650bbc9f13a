import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Quorvdesk

// A small square button with one stroked glyph (24 x 24 path): a wash while the pointer is over
// it, the hand cursor, a ring while it has the keyboard; Enter, Return and Space press it.
AbstractButton {
    id: button
    property string path
    property color iconColor: Theme.darkGreen
    property color hoverColor: Theme.hoverOnLight
    property real strokeWidth: 2
    readonly property bool isHovered: hovered
    signal tap()

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    onClicked: button.tap()

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 8
        color: button.hovered || button.pressed ? button.hoverColor : "transparent"
        FocusRing {
            shown: button.visualFocus
        }
    }

    contentItem: Item {
        Shape {
            anchors.centerIn: parent
            width: 24
            height: 24
            ShapePath {
                strokeColor: button.iconColor
                strokeWidth: button.strokeWidth
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                PathSvg { path: button.path }
            }
        }
    }
}
