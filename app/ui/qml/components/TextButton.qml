import QtQuick
import QtQuick.Controls
import Quorvdesk

// A flat text button (app bars, dialogs): a wash while the pointer is over it or it is pressed,
// a ring while it has the keyboard; Enter, Return and Space press it.
AbstractButton {
    id: button
    property color textColor: Theme.darkGreen
    property color hoverColor: Theme.hoverOnLight
    property int fontSize: 15

    implicitWidth: Math.max(64, label.implicitWidth + 32)
    implicitHeight: 40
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
        radius: 8
        color: button.enabled && (button.hovered || button.pressed) ? button.hoverColor
                                                                    : "transparent"
        FocusRing {
            shown: button.visualFocus
        }
    }

    contentItem: Text {
        id: label
        text: button.text
        color: button.textColor
        opacity: button.enabled ? 1.0 : 0.5
        font.pixelSize: button.fontSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
