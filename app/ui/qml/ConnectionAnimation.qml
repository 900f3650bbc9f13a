import QtQuick
import QtQuick.Shapes
import Quorvdesk

// The round connect button: a pulsing halo behind a disc with the state text and a spinner or
// an icon.
Item {
    id: button
    property bool isConnected: false
    property bool isProcessing: false
    property bool isDisconnecting: false
    property real size: 252
    property bool tappable: true
    // The button can be seen: its page is the current one and the window is on screen, not
    // hidden, minimised or unmapped. Nothing animates otherwise.
    readonly property bool onScreen: button.visible && exposure.exposed
                                     && Window.visibility !== Window.Minimized
    // Shapes are drawn into multisampled textures where a GPU draws them; the software renderer
    // smooths edges itself and would only pay for the textures.
    readonly property bool multisampled: GraphicsInfo.api !== GraphicsInfo.Software
                                         && GraphicsInfo.api !== GraphicsInfo.Unknown
    signal tap()

    width: size
    height: size

    activeFocusOnTab: tappable
    Accessible.role: Accessible.Button
    Accessible.name: model.stateText
    Accessible.focusable: tappable
    Accessible.onPressAction: button.activate()
    Keys.onReturnPressed: button.activate()
    Keys.onEnterPressed: button.activate()
    Keys.onSpacePressed: button.activate()

    function activate() {
        if (button.tappable)
            button.tap()
    }

    WindowExposure {
        id: exposure
        window: button.Window.window
    }

    ConnectionAnimationModel {
        id: model
        isConnected: button.isConnected
        isProcessing: button.isProcessing
        isDisconnecting: button.isDisconnecting
    }

    // Drawn once into a multisampled texture at the largest pulse size: each frame of the pulse
    // only moves and fades that texture, and its edge stays smooth on a GPU.
    Shape {
        id: halo
        objectName: "halo"
        property real pulse: 0
        readonly property real diameter: button.size * model.haloRatio
        readonly property real largest: diameter * model.largestHaloScale
        anchors.centerIn: parent
        width: largest
        height: largest
        scale: model.haloScale(pulse) / model.largestHaloScale
        opacity: model.haloOpacity(pulse)
        layer.enabled: button.multisampled
        layer.samples: 4
        layer.smooth: true

        NumberAnimation on pulse {
            objectName: "pulse"
            from: 0
            to: 1
            duration: model.pulseDurationMs
            loops: Animation.Infinite
            running: button.onScreen
        }

        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: halo.largest / 2
                centerY: halo.largest / 2
                centerRadius: halo.largest / 2
                focalX: centerX
                focalY: centerY
                GradientStop {
                    position: 0.0
                    color: Qt.rgba(model.glowColor.r, model.glowColor.g, model.glowColor.b, 0.5)
                }
                GradientStop { position: 0.9; color: Qt.rgba(0x98 / 255, 0xD9 / 255, 0xA5 / 255, 0.2) }
            }
            PathAngleArc {
                centerX: halo.largest / 2
                centerY: halo.largest / 2
                radiusX: halo.largest / 2
                radiusY: halo.largest / 2
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    Item {
        id: disc
        objectName: "disc"
        readonly property real diameter: button.size * model.discRatio
        anchors.centerIn: parent
        width: diameter
        height: diameter
        scale: model.baseScale

        Behavior on scale {
            NumberAnimation { duration: model.scaleDurationMs }
        }

        // Drawn once into a multisampled texture at the disc's largest scale.
        Shape {
            id: discShape
            readonly property real side: disc.diameter * model.largestBaseScale
            anchors.centerIn: parent
            width: side
            height: side
            scale: 1 / model.largestBaseScale
            layer.enabled: button.multisampled
            layer.samples: 4
            layer.smooth: true

            ShapePath {
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: discShape.side
                    y2: discShape.side
                    GradientStop { position: 0.0; color: "#FF6BBF7A" }
                    GradientStop { position: 1.0; color: "#FF98D9A5" }
                }
                PathAngleArc {
                    centerX: discShape.side / 2
                    centerY: discShape.side / 2
                    radiusX: discShape.side / 2
                    radiusY: discShape.side / 2
                    startAngle: 0
                    sweepAngle: 360
                }
            }
        }

        // Where the keyboard is.
        Rectangle {
            anchors.centerIn: parent
            width: disc.diameter + 8
            height: width
            radius: width / 2
            color: "transparent"
            border.color: "#FF4A8C5C"
            border.width: 2
            visible: button.activeFocus
        }

        Column {
            anchors.centerIn: parent
            spacing: 10

            Text {
                objectName: "stateText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: model.stateText
                color: "white"
                font.pixelSize: 22
                font.bold: true
            }

            Spinner {
                objectName: "stateSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: model.showSpinner
                running: visible && button.onScreen
                width: 32
                height: 32
            }

            // Drawn at twice its size into a multisampled texture: sharp at the disc's largest
            // scale.
            Item {
                objectName: "stateIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !model.showSpinner
                width: 32
                height: 32

                Shape {
                    anchors.centerIn: parent
                    width: 64
                    height: 64
                    scale: 0.5
                    layer.enabled: button.multisampled
                    layer.samples: 4
                    layer.smooth: true

                    // A check mark in a circle when connected, a power symbol when not.
                    ShapePath {
                        strokeColor: "white"
                        strokeWidth: 6
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        scale: Qt.size(2, 2)
                        PathSvg {
                            path: model.isConnected
                                  ? "M 16 2 A 14 14 0 1 1 15.99 2 M 9 16 L 14 21 L 23 11"
                                  : "M 10 7 A 11 11 0 1 0 22 7 M 16 3 L 16 15"
                        }
                    }
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: button.tappable
        onClicked: button.tap()
    }
}
