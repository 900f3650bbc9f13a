import QtQuick
import QtQuick.Controls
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
    signal tap()

    width: size
    height: size

    ConnectionAnimationModel {
        id: model
        isConnected: button.isConnected
        isProcessing: button.isProcessing
        isDisconnecting: button.isDisconnecting
    }

    Shape {
        id: halo
        objectName: "halo"
        property real pulse: 0
        readonly property real diameter: button.size * model.haloRatio
        anchors.centerIn: parent
        width: diameter
        height: diameter
        scale: model.haloScale(pulse)
        opacity: model.haloOpacity(pulse)

        NumberAnimation on pulse {
            from: 0
            to: 1
            duration: model.pulseDurationMs
            loops: Animation.Infinite
            running: true
        }

        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: halo.diameter / 2
                centerY: halo.diameter / 2
                centerRadius: halo.diameter / 2
                focalX: centerX
                focalY: centerY
                GradientStop {
                    position: 0.0
                    color: Qt.rgba(model.glowColor.r, model.glowColor.g, model.glowColor.b, 0.5)
                }
                GradientStop { position: 0.9; color: Qt.rgba(0x98 / 255, 0xD9 / 255, 0xA5 / 255, 0.2) }
            }
            PathAngleArc {
                centerX: halo.diameter / 2
                centerY: halo.diameter / 2
                radiusX: halo.diameter / 2
                radiusY: halo.diameter / 2
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    Shape {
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

        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: disc.diameter
                y2: disc.diameter
                GradientStop { position: 0.0; color: "#FF6BBF7A" }
                GradientStop { position: 1.0; color: "#FF98D9A5" }
            }
            PathAngleArc {
                centerX: disc.diameter / 2
                centerY: disc.diameter / 2
                radiusX: disc.diameter / 2
                radiusY: disc.diameter / 2
                startAngle: 0
                sweepAngle: 360
            }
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

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: model.showSpinner
                running: visible
                width: 32
                height: 32
            }

            Shape {
                objectName: "stateIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !model.showSpinner
                width: 32
                height: 32

                // A check mark in a circle when connected, a power symbol when not.
                ShapePath {
                    strokeColor: "white"
                    strokeWidth: 3
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathSvg {
                        path: model.isConnected
                              ? "M 16 2 A 14 14 0 1 1 15.99 2 M 9 16 L 14 21 L 23 11"
                              : "M 10 7 A 11 11 0 1 0 22 7 M 16 3 L 16 15"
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
