import QtQuick
import QtQuick.Shapes
import Quorvdesk

// A busy spinner: a three-quarter ring turning once a second while running. The home page's
// spinners are these, not Quick Controls' BusyIndicator, so the first page loads no Controls.
Item {
    id: spinner
    property bool running: true
    property color color: Theme.textOnGreen
    readonly property real stroke: Math.max(2, Math.round(width / 10))

    implicitWidth: 32
    implicitHeight: 32

    Shape {
        id: ring
        anchors.fill: parent
        // Drawn once into a multisampled texture where a GPU draws it, then only turned: the ring
        // stays smooth. The software renderer smooths edges itself.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                       && GraphicsInfo.api !== GraphicsInfo.Unknown
        layer.samples: 4
        layer.smooth: true
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: spinner.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: (ring.width - spinner.stroke) / 2
                radiusY: (ring.height - spinner.stroke) / 2
                startAngle: -90
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
