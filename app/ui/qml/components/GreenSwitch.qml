import QtQuick
import QtQuick.Controls
import Quorvdesk

// An on/off switch in the screens' green: a track as large as a finger's tap, a white knob.
Switch {
    id: control
    padding: 4
    // No label of its own: as large as its track.
    implicitWidth: leftPadding + indicator.implicitWidth + rightPadding
    implicitHeight: topPadding + indicator.implicitHeight + bottomPadding
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Keys.onReturnPressed: control.flip()
    Keys.onEnterPressed: control.flip()

    // As a click does: the state, then the user's change.
    function flip() {
        control.toggle()
        control.toggled()
    }

    indicator: Rectangle {
        implicitWidth: 50
        implicitHeight: 28
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.darkGreen : Theme.fieldBorder

        Rectangle {
            width: parent.height - 6
            height: width
            radius: width / 2
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: Theme.surface
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
        FocusRing {
            shown: control.visualFocus
            radius: parent.radius + 3
        }
    }
    contentItem: Item {}
}
