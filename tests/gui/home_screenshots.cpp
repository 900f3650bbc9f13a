// Writes two of the home page's states as PNG files into the folder given as the argument:
// home-disconnected.png and home-connecting.png. Private folders, a scripted host; offscreen
// unless the run names a platform (the docs pictures: Xvfb and OpenGL, as on a user's screen).
// home-connected.png comes from a real connection: tests/integration/vpn's
// quorv_home_connected_screenshot.
#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>

#include "app/app.h"
#include "tests/support/private_environment.h"
#include "tests/support/window_picture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

class Shots : public UiFixture {
public:
    void TestBody() override {}

    // Once a frame is on screen and the button reads state (the first frame can take a while
    // through software OpenGL at 200 %), then the halo's settle.
    bool shoot(const QString& file, const QString& state) {
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        QQuickView view;
        view.resize(420, 768);
        bool framed = false;
        QObject::connect(&view, &QQuickWindow::frameSwapped, [&framed] { framed = true; });
        QuorvApp app(view, services(), {});
        run(app.main());
        view.show();
        const auto stateText = [&view] {
            const QObject* text =
                view.rootObject() == nullptr
                    ? nullptr
                    : view.rootObject()->findChild<QObject*>(QStringLiteral("stateText"));
            return text == nullptr ? QString() : text->property("text").toString();
        };
        const bool ready = waitUntil([&] { return framed && stateText() == state; });
        if (!ready) {
            std::fprintf(stderr, "home_screenshots: the button never read %s\n", qPrintable(state));
        }
        const bool saved = ready && saveWindowPicture(view, std::chrono::milliseconds(900), file);
        view.setSource(QUrl());
        return saved;
    }
    bool disconnected(const QString& file) {
        host.answer("get_vpn_status", engine::EncodableValue(false));
        return shoot(file, QStringLiteral("未连接"));
    }
    // The host has not answered yet: the service is still starting.
    bool connecting(const QString& file) {
        host.on("morvik/vpn_process", "get_vpn_status",
                [this](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                    pending_.push_back(std::move(result));
                });
        return shoot(file, QStringLiteral("连接中..."));
    }

private:
    std::vector<std::unique_ptr<engine::MethodResult>> pending_;
};

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    using namespace quorv::app;
    using namespace quorv::app::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: home_screenshots <folder>\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!preparePrivateEnvironment(
            folder, {.dataHome = false, .platformFromRun = true, .softwareQuick = false})) {
        return 2;
    }
    QApplication application(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = Shots().disconnected(out + QStringLiteral("/home-disconnected.png"));
    ok &= Shots().connecting(out + QStringLiteral("/home-connecting.png"));
    return ok ? 0 : 1;
}
