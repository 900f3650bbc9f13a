import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Quorvdesk

// A full-size button with an optional glyph (18 x 18 path) before its text: filled with its tint
// (white text) or outlined in it; while busy, a small white spinner replaces the content. Grey
// while disabled; a ring while it has the keyboard; Enter, Return and Space press it.
AbstractButton {
    id: button
    property string iconPath
    property color tint: Theme.darkGreen
    property bool filled: false
    property bool busy: false
    property int fontSize: Theme.fontBody
    property int radius: 8
    readonly property color ink: filled ? Theme.textOnGreen : tint

    implicitWidth: Math.max(88, row.implicitWidth + 32)
    implicitHeight: 44
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: button.radius
        color: !button.enabled ? Theme.disabled
                               : button.filled ? button.tint : Theme.surface
        border.color: button.filled || !button.enabled ? "transparent" : button.tint
        // Hover and press darken (filled) or tint (outlined) a little.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.filled ? "black" : button.tint
            opacity: !button.enabled ? 0 : button.pressed ? 0.16 : button.hovered ? 0.08 : 0
        }
        FocusRing {
            shown: button.visualFocus
            radius: button.radius + 3
        }
    }

    // The glyph and the text centred together, whatever the button's width.
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(row.implicitHeight, 24)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            visible: !button.busy
            Shape {
                visible: button.iconPath.length > 0
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                ShapePath {
                    strokeColor: button.enabled ? button.ink : Theme.textOnGreen
                    strokeWidth: 2
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: button.iconPath }
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: button.enabled ? button.ink : Theme.textOnGreen
                font.pixelSize: button.fontSize
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            visible: button.busy
            running: visible
            palette.dark: Theme.textOnGreen
        }
    }
}
