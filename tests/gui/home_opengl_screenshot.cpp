// Writes the connected home page as rendered through OpenGL, to show its edges as a GPU draws
// them: home_opengl_screenshot <folder> writes home-opengl.png (the window) and
// home-opengl-edges.png (the check mark on the disc and the curve's edge at four times their
// size, each pixel a 4 x 4 block). Run it on a display (Xvfb: Mesa's software OpenGL); private
// folders, a scripted host that reports a tunnel that is up.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>

#include "app/app.h"
#include "tests/support/private_environment.h"
#include "tests/support/quick_items.h"
#include "tests/support/window_picture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// Two crops side by side, each magnified without smoothing, so the antialiased edge shows.
QImage edgesOf(const QImage& window, const QRect& mark, const QRect& curve) {
    constexpr int kZoom = 4;
    const QImage markCrop = window.copy(mark).scaled(mark.size() * kZoom);
    const QImage curveCrop = window.copy(curve).scaled(curve.size() * kZoom);
    QImage result(markCrop.width() + curveCrop.width() + 8,
                  std::max(markCrop.height(), curveCrop.height()), QImage::Format_RGB32);
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawImage(0, 0, markCrop);
    painter.drawImage(markCrop.width() + 8, 0, curveCrop);
    return result;
}

class Shot : public UiFixture {
public:
    void TestBody() override {}

    bool shoot(const QString& folder) {
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        host.answer("get_vpn_status", engine::EncodableValue(true));
        QQuickView view;
        view.resize(420, 768);
        QuorvApp app(view, services(), {});
        run(app.main());
        view.show();
        const QString window = folder + QStringLiteral("/home-opengl.png");
        if (!saveWindowPicture(view, std::chrono::milliseconds(1200), window)) {
            view.setSource(QUrl());
            return false;
        }
        const QImage picture(window);
        // The state icon on the disc (white on green) and the curve's top edge near the side.
        QQuickItem* icon = findItem(view, "stateIcon");
        const QRect mark = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height()))
                               .toAlignedRect()
                               .adjusted(-4, -4, 4, 4);
        const int curveTop = static_cast<int>(view.height() * (1 - 0.68));
        const QRect curve(QPoint(10, curveTop + 10), QSize(60, 40));
        view.setSource(QUrl());
        return edgesOf(picture, mark, curve)
            .save(folder + QStringLiteral("/home-opengl-edges.png"));
    }
};

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    using namespace quorv::app::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: home_opengl_screenshot <folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "home_opengl_screenshot: needs a display (run under Xvfb)\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QSG_RHI_BACKEND", "opengl", 1);
    QTemporaryDir folder;
    if (!preparePrivateEnvironment(
            folder, {.dataHome = false, .platformFromRun = true, .softwareQuick = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    return Shot().shoot(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
