// Writes the detect tab as PNG files into the folder given as the argument:
// detect-not-connected.png (the connect card), detect-site-menu.png (the site sheet open),
// detect-loaded.png (a loopback IP-check page in the real web view),
// detect-compatibility-error.png and detect-load-error.png. Offscreen, private folders, a
// scripted host; the tab is chosen through the shell's view model.
#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include "app/ui/web_engine_setup.h"

#include <cstdio>

#include "app/app.h"
#include "app/utils/errors.h"
#include "tests/gui/loopback_site.h"
#include "tests/gui/web_engine_environment.h"
#include "tests/support/quick_items.h"
#include "tests/support/window_picture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// The scene's web view whose initialisation fails as if its item never appeared.
class FailingController : public QuickWebViewController {
public:
    // The throw comes before any suspension, and the co_return makes this body a coroutine that
    // returns the task, so the AppError reaches whoever awaits initialize().
    QCoro::Task<> initialize() override {
        throw AppError(QStringLiteral("WebView创建超时"));
        co_return;
    }
};

// Each public method makes one picture by choosing the services and a prepare step; shoot() then
// builds a fresh app around them. TestBody() is overridden empty so the fixture can be constructed
// directly in main().
class Shots : public UiFixture {
public:
    void TestBody() override {}

    bool notConnected(const QString& file) {
        return shoot(false, services(), file, [](QQuickView&) { return true; });
    }
    bool siteMenu(const QString& file) {
        // The shot fails if the menu is missing or cannot be opened. Otherwise it waits until the
        // sheet's position reaches 1.0, the end of its opening movement, so the picture does not
        // catch it half open.
        return shoot(false, services(), file, [](QQuickView& view) {
            QObject* menu =
                view.rootObject()->findChild<QObject*>(QStringLiteral("siteSelectionMenu"));
            return menu != nullptr && QMetaObject::invokeMethod(menu, "open") &&
                   waitUntil([menu] { return menu->property("position").toReal() >= 1.0; });
        });
    }
    bool loaded(const QString& file) {
        LoopbackSite site(ipCheckPage);
        // If the loopback server cannot listen, the shot fails before any app is built.
        if (!site.listen()) {
            return false;
        }
        UiServices deps = services();
        deps.detectWebView = DetectWebViewDeps::production();
        // All three sites point at the loopback server, so whichever site is selected loads the
        // served page.
        deps.detectWebView.sites = {site.base(), site.base(), site.base()};
        return shoot(true, std::move(deps), file, [](QQuickView& view) {
            // Ready when the model shows the site and the page's title reads "/", the path the
            // server answered. The wait is up to 60 seconds because the web engine starts its
            // processes on first use.
            return waitUntil(
                [&view] {
                    QQuickItem* page = findItem(view, "detectWebPage");
                    QQuickItem* webView = findItem(view, "detectWebView");
                    auto* model = webView == nullptr
                                      ? nullptr
                                      : qobject_cast<DetectWebViewModel*>(
                                            webView->property("model").value<QObject*>());
                    return model != nullptr &&
                           model->state() == DetectWebViewModel::ViewState::showingSite &&
                           page != nullptr &&
                           page->property("title").toString() == QStringLiteral("/");
                },
                std::chrono::seconds(60));
        });
    }
    // The scenes' services already say there is no web engine.
    bool compatibilityError(const QString& file) {
        return shoot(true, services(), file, [](QQuickView& view) { return errorShown(view); });
    }
    bool loadError(const QString& file) {
        UiServices deps = services();
        // The web view counts as available, so the tab passes its compatibility check and builds a
        // FailingController, whose failed initialisation leads to the error view.
        deps.detectWebView.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return true; };
        deps.detectWebView.createController = [] { return std::make_unique<FailingController>(); };
        return shoot(true, std::move(deps), file,
                     [](QQuickView& view) { return errorShown(view); });
    }

private:
    // Polls, with waitUntil's own timeout, until the error view exists and is visible; both error
    // pictures share this check.
    static bool errorShown(QQuickView& view) {
        return waitUntil([&view] {
            QQuickItem* error = findItem(view, "detectErrorView");
            return error != nullptr && error->isVisible();
        });
    }

    bool shoot(bool connected, UiServices deps, const QString& file,
               const std::function<bool(QQuickView&)>& prepare) {
        // The account and the status answer are set before the app is built, so main() finds them.
        // A connected value of false gives the connect card.
        storeAccount(QStringLiteral("2031-12-31T00:00:00"));
        host.answer("get_vpn_status", engine::EncodableValue(connected));
        QQuickView view;
        view.resize(420, 768);
        QuorvApp app(view, std::move(deps), {});
        run(app.main());
        view.show();
        // Tab 1 is the detect tab; the 600 ms spin lets it build before prepare runs.
        app.appPage()->selectTab(1);
        spin(std::chrono::milliseconds(600));
        bool saved = prepare(view);
        if (!saved) {
            std::fprintf(stderr, "detect_screenshots: %s did not reach its state\n",
                         qPrintable(file));
        } else {
            // Animations and the web page's own paint settle.
            saved = saveWindowPicture(view, std::chrono::milliseconds(900), file);
        }
        // The scene is unloaded here, before app and then view are destroyed in reverse order of
        // declaration.
        view.setSource(QUrl());
        return saved;
    }
};

}  // namespace
}  // namespace quorv::app::testing

int main(int argc, char** argv) {
    using namespace quorv::app::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: detect_screenshots <folder>\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!prepareWebEngineEnvironment(folder)) {
        return 2;
    }
    quorv::app::prepareWebEngine();
    QApplication application(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Each shot gets its own fixture. Because &= does not short-circuit, every picture is
    // attempted even after one fails, and the exit code is 1 if any failed.
    bool ok = Shots().notConnected(out + QStringLiteral("/detect-not-connected.png"));
    ok &= Shots().siteMenu(out + QStringLiteral("/detect-site-menu.png"));
    ok &= Shots().loaded(out + QStringLiteral("/detect-loaded.png"));
    ok &= Shots().compatibilityError(out + QStringLiteral("/detect-compatibility-error.png"));
    ok &= Shots().loadError(out + QStringLiteral("/detect-load-error.png"));
    return ok ? 0 : 1;
}
