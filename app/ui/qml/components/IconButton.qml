import QtQuick
import QtQuick.Shapes
import Quorvdesk

// A small square button with one stroked glyph (24 x 24 path): a wash while the pointer is over
// it, the hand cursor, a ring while it has the keyboard; Enter, Return and Space press it. Plain
// Qt Quick, not a Quick Controls button: the home page's gear loads no Controls.
Item {
    id: button
    property string text
    property string path
    property color iconColor: Theme.darkGreen
    property color hoverColor: Theme.hoverOnLight
    property real strokeWidth: 2
    readonly property bool hovered: pointer.containsMouse
    readonly property bool pressed: pointer.pressed
    readonly property bool isHovered: hovered
    // Only the keyboard gives it focus (a click does not), so focus is always worth showing.
    readonly property bool visualFocus: activeFocus
    signal clicked()
    signal tap()

    implicitWidth: 40
    implicitHeight: 40
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()
    onClicked: button.tap()

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: button.hovered || button.pressed ? button.hoverColor : "transparent"
        FocusRing {
            shown: button.visualFocus
        }
    }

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

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
