pragma Singleton
import QtQuick

// The one look of the screens: the four greens, the greys, the signal colours, radii and type
// sizes. Pages take their colours from here, never from literals.
QtObject {
    // The palette of the screens.
    readonly property color darkGreen: "#FF4A8C5C"
    readonly property color green: "#FF6BBF7A"
    readonly property color lightGreen: "#FF98D9A5"
    readonly property color paleGreen: "#FFE8F5E9"

    readonly property color page: "#FFF5F5F5"
    readonly property color surface: "white"
    readonly property color textOnGreen: "white"
    readonly property color text: "#FF333333"
    readonly property color secondaryText: "#FF666666"
    readonly property color mutedText: "#FF757575"
    readonly property color hint: "#FF9E9E9E"
    readonly property color border: "#FFE0E0E0"
    readonly property color fieldBorder: "#FFBDBDBD"
    readonly property color disabled: "#FFBDBDBD"

    readonly property color link: "#FF2196F3"
    readonly property color warning: "#FFFF9800"
    readonly property color error: "#FFF44336"
    readonly property color fieldError: "#FFD32F2F"
    readonly property color success: "#FF4CAF50"
    readonly property color snackBar: "#FF323232"

    // A light wash over green or white surfaces: hover and press feedback.
    readonly property color hoverOnGreen: Qt.rgba(1, 1, 1, 0.2)
    readonly property color pressOnGreen: Qt.rgba(1, 1, 1, 0.3)
    readonly property color hoverOnLight: Qt.rgba(0x4A / 255, 0x8C / 255, 0x5C / 255, 0.1)
    // The ring that shows where the keyboard is.
    readonly property color focusRing: "#FF2196F3"

    readonly property int radiusSmall: 6
    readonly property int radiusButton: 10
    readonly property int radiusCard: 12
    readonly property int radiusSheet: 16

    readonly property int fontCaption: 12
    readonly property int fontBody: 14
    readonly property int fontLabel: 16
    readonly property int fontHeading: 18
    readonly property int fontTitle: 20
}
