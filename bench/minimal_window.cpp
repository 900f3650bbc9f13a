// The yardstick the client's window is measured against: a bare Qt Quick window of the client's
// size that draws only the shell's green curve and the connect button's pulsing halo, with
// nothing else in the process. With QUORV_REPORT_FIRST_FRAME=1 it prints "first frame" when its
// first frame is on screen, as the client does. Not a test.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace {

// The same curve and gradients as the client, written plainly.
constexpr char kScene[] = R"(
import QtQuick
import QtQuick.Shapes

Item {
    width: 420
    height: 768

    Shape {
        id: curve
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.height * 0.68
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x2: 0
                y2: curve.height
                GradientStop { position: 0.0; color: "#FF6BBF7A" }
                GradientStop { position: 1.0; color: "#FF4A8C5C" }
            }
            startX: 0
            startY: curve.height
            PathLine { x: 0; y: 40 }
            PathQuad { controlX: curve.width / 2; controlY: -35; x: curve.width; y: 40 }
            PathLine { x: curve.width; y: curve.height }
            PathLine { x: 0; y: curve.height }
        }
    }

    Shape {
        id: halo
        property real pulse: 0
        readonly property real diameter: 420 * 0.6 * 0.79
        x: (420 - diameter) / 2
        y: 260 - diameter / 2
        width: diameter
        height: diameter
        scale: 1 + 0.2 * pulse
        opacity: 1 - 0.5 * pulse
        NumberAnimation on pulse { from: 0; to: 1; duration: 2000; loops: Animation.Infinite }
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: halo.diameter / 2
                centerY: halo.diameter / 2
                centerRadius: halo.diameter / 2
                focalX: centerX
                focalY: centerY
                GradientStop { position: 0.0; color: Qt.rgba(0.91, 0.96, 0.91, 0.5) }
                GradientStop { position: 0.9; color: Qt.rgba(0.6, 0.85, 0.65, 0.2) }
            }
            PathAngleArc {
                centerX: halo.diameter / 2
                centerY: halo.diameter / 2
                radiusX: halo.diameter / 2
                radiusY: halo.diameter / 2
                sweepAngle: 360
            }
        }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (item == nullptr) {
        std::fprintf(stderr, "minimal window: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.setTitle(QStringLiteral("minimal"));
    window.setColor(Qt::white);
    window.resize(420, 768);
    window.setPosition(10, 10);
    item->setParentItem(window.contentItem());
    if (qEnvironmentVariableIntValue("QUORV_REPORT_FIRST_FRAME") == 1) {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [] {
                std::printf("minimal window: first frame\n");
                std::fflush(stdout);
            },
            Qt::SingleShotConnection);
    }
    window.show();
    return QGuiApplication::exec();
}
