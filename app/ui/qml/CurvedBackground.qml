import QtQuick
import QtQuick.Shapes

// The green area behind the lower part of the shell: its top edge bulges upward, highest in the
// middle 2.5 units below the top of the area.
Shape {
    id: background
    // Drawn once into a multisampled texture where a GPU draws it: the curved edge stays smooth,
    // and frames that only change the items above it reuse the texture. The software renderer
    // smooths edges itself.
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                   && GraphicsInfo.api !== GraphicsInfo.Unknown
    layer.samples: 4

    ShapePath {
        strokeColor: "transparent"
        strokeWidth: 0
        fillGradient: LinearGradient {
            x1: 0
            y1: 0
            x2: 0
            y2: background.height
            GradientStop { position: 0.0; color: "#FF6BBF7A" }
            GradientStop { position: 1.0; color: "#FF4A8C5C" }
        }
        startX: 0
        startY: background.height
        PathLine { x: 0; y: 40 }
        PathQuad { controlX: background.width / 2; controlY: -35; x: background.width; y: 40 }
        PathLine { x: background.width; y: background.height }
        PathLine { x: 0; y: background.height }
    }
}
