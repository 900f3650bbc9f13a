// The detect tab with a real web view (Qt WebView on Qt WebEngine) against a loopback site: the
// whole shell, a scripted host that reports the VPN up, and the production web view deps with
// only the sites moved to the loopback server.
#include <QApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include "app/ui/web_engine_setup.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/gui/loopback_site.h"
#include "tests/gui/web_engine_environment.h"
#include "tests/support/quick_items.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// The web engine starts its processes on first use; on a loaded two-core machine that takes
// long, so every wait is generous.
constexpr std::chrono::seconds kWebWait{60};

class DetectWebViewTest : public UiFixture {
protected:
    DetectWebViewTest() : site(ipCheckPage) {}

    void SetUp() override {
        ASSERT_TRUE(site.listen());
        readyVpn(true);
        UiServices services = this->services();
        services.detectWebView = DetectWebViewDeps::production();
        services.detectWebView.sites = {site.base(), site.base(), site.base()};
        view.resize(420, 768);
        app = std::make_unique<QuorvApp>(view, std::move(services), QStringList{},
                                         std::chrono::milliseconds(30));
        run(app->main());
        view.show();
        ASSERT_EQ(view.status(), QQuickView::Ready);
    }

    QQuickItem* item(const char* name) const { return findItem(view, name); }
    DetectWebViewModel* webModel() const {
        QQuickItem* webView = item("detectWebView");
        return webView == nullptr ? nullptr
                                  : qobject_cast<DetectWebViewModel*>(
                                        webView->property("model").value<QObject*>());
    }
    // The page shown and its title loaded: the title is the path the server answered.
    bool showing(DetectWebViewModel* model, const QString& path) const {
        QQuickItem* page = item("detectWebPage");
        return model->state() == DetectWebViewModel::ViewState::showingSite && page != nullptr &&
               page->property("title").toString() == path;
    }

    // A Loader deletes its item later; the application's own event loop would run those
    // deletions, processEvents() from the test's top level does not.
    static void flushDeferredDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    LoopbackSite site;
    std::unique_ptr<QuorvApp> app;
    QQuickView view;
};

TEST_F(DetectWebViewTest, ShowsTheSiteFollowsSiteChangesAndRetriesThenReleasesTheView) {
    EXPECT_EQ(item("detectWebView"), nullptr) << "no web view before the tab shows";
    app->appPage()->selectTab(1);
    ASSERT_TRUE(waitUntil([&] { return webModel() != nullptr; }, kWebWait));
    QPointer<DetectWebViewModel> model = webModel();

    ASSERT_TRUE(waitUntil([&] { return showing(model, QStringLiteral("/")); }, kWebWait))
        << "state " << static_cast<int>(model->state()) << ", error "
        << model->errorMessage().toStdString() << ", requests "
        << site.paths().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(model->hasError());
    EXPECT_TRUE(model->isCompatible());
    EXPECT_EQ(site.count(QStringLiteral("/")), 1);
    QPointer<QQuickItem> page = item("detectWebPage");
    QPointer<WebViewController> controller = model->controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(page->property("url").toUrl(), QUrl(site.base() + QStringLiteral("/")));
    EXPECT_TRUE(page->isVisible());

    // The menu's second site: the same web view loads its own start page.
    app->appPage()->detectPage()->selectSite(static_cast<int>(DetectSite::ipinfo));
    ASSERT_TRUE(
        waitUntil([&] { return showing(model, QStringLiteral("/what-is-my-ip")); }, kWebWait));
    EXPECT_EQ(site.count(QStringLiteral("/what-is-my-ip")), 1);
    EXPECT_EQ(item("detectWebPage"), page);
    EXPECT_EQ(model->controller(), controller);

    // Retrying the same address reloads it from the server.
    model->retry();
    ASSERT_TRUE(waitUntil(
        [&] {
            return site.count(QStringLiteral("/what-is-my-ip")) == 2 &&
                   showing(model, QStringLiteral("/what-is-my-ip"));
        },
        kWebWait));
    EXPECT_FALSE(model->hasError());

    // Back to the home tab: the view, its model, controller and web item all go.
    app->appPage()->selectTab(0);
    ASSERT_TRUE(waitUntil(
        [&] {
            flushDeferredDeletes();
            return model.isNull() && controller.isNull() && page.isNull();
        },
        kWebWait))
        << "model " << !model.isNull() << " controller " << !controller.isNull() << " page "
        << !page.isNull() << " webView " << (item("detectWebView") != nullptr) << " shows "
        << app->appPage()->detectPage()->showsWebView();
    EXPECT_EQ(item("detectWebView"), nullptr);
    EXPECT_EQ(item("detectWebPage"), nullptr);

    // Showing the tab again builds a fresh view that loads the selected site once more.
    app->appPage()->selectTab(1);
    ASSERT_TRUE(waitUntil([&] { return webModel() != nullptr; }, kWebWait));
    model = webModel();
    ASSERT_TRUE(
        waitUntil([&] { return showing(model, QStringLiteral("/what-is-my-ip")); }, kWebWait));
    EXPECT_EQ(site.count(QStringLiteral("/what-is-my-ip")), 3);
}

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    QTemporaryDir folder;
    if (!quorv::app::testing::prepareWebEngineEnvironment(folder)) {
        return 2;
    }
    // Qt WebEngine needs its set-up before the application object exists.
    quorv::app::prepareWebEngine();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
