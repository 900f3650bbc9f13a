#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/app.h"
#include "tests/support/quick_items.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

using namespace std::chrono_literals;

// The real shell, disconnected: which halos pulse and whether frames are drawn while the window
// or a page cannot be seen. Nothing may animate or repaint then, and the halo starts again when
// it comes back.
class IdleFramesTest : public UiFixture {
protected:
    void SetUp() override {
        host.answer("get_vpn_status", engine::EncodableValue(false));
        view.resize(420, 768);
        app = std::make_unique<QuorvApp>(view, services(), QStringList{}, 30ms);
        run(app->main());
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { ++frames; });
        view.show();
        ASSERT_TRUE(waitUntil([&] { return frames > 0 && !vpn().isProcessing(); }));
        homeHalo = halo("homePage");
        // The detect page is made when its tab is first chosen, then kept.
        EXPECT_EQ(findItem(view, "detectPage"), nullptr);
        app->appPage()->selectTab(1);
        ASSERT_TRUE(waitUntil([&] { return halo("detectPage") != nullptr; }));
        app->appPage()->selectTab(0);
        detectHalo = halo("detectPage");
        ASSERT_NE(homeHalo, nullptr);
        ASSERT_NE(detectHalo, nullptr);
    }
    void TearDown() override { view.setSource(QUrl()); }

    QQuickItem* halo(const char* page) const {
        QQuickItem* pageItem = findItem(view, page);
        return pageItem == nullptr ? nullptr : findItem(pageItem, QStringLiteral("halo"));
    }

    struct Seen {
        int frames = 0;
        bool homePulses = false;
        bool detectPulses = false;
    };
    // Frames drawn and which halos moved while the event loop ran for a while.
    Seen watch() {
        const double home = homeHalo->property("pulse").toDouble();
        const double detect = detectHalo->property("pulse").toDouble();
        const int before = frames;
        spin(400ms);
        return {frames - before, homeHalo->property("pulse").toDouble() != home,
                detectHalo->property("pulse").toDouble() != detect};
    }
    // The state settles (a hide or a tab switch lands) before watching.
    Seen after(const std::function<void()>& change) {
        change();
        spin(100ms);
        return watch();
    }

    QQuickView view;
    std::unique_ptr<QuorvApp> app;
    int frames = 0;
    QQuickItem* homeHalo = nullptr;
    QQuickItem* detectHalo = nullptr;
};

TEST_F(IdleFramesTest, OnlyTheHaloOnScreenPulsesAndAHiddenWindowDrawsNothing) {
    const Seen home = watch();
    EXPECT_GT(home.frames, 0);
    EXPECT_TRUE(home.homePulses);
    EXPECT_FALSE(home.detectPulses) << "the detect tab's picture is off screen";

    const Seen detect = after([&] { app->appPage()->selectTab(1); });
    EXPECT_FALSE(detect.homePulses) << "the home tab is not current";
    EXPECT_TRUE(detect.detectPulses);

    const Seen hidden = after([&] { view.hide(); });
    EXPECT_EQ(hidden.frames, 0);
    EXPECT_FALSE(hidden.homePulses);
    EXPECT_FALSE(hidden.detectPulses);

    const Seen minimised = after([&] {
        app->appPage()->selectTab(0);
        view.showMinimized();
    });
    EXPECT_EQ(minimised.frames, 0);
    EXPECT_FALSE(minimised.homePulses);

    const Seen back = after([&] { view.showNormal(); });
    EXPECT_GT(back.frames, 0);
    EXPECT_TRUE(back.homePulses) << "the halo starts again when the window is back";
}

}  // namespace
}  // namespace quorv::app::testing
