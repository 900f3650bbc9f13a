/*
 * Drives DetectWebViewModel through fake controllers, covering the compatibility check, controller
 * initialisation, loading the chosen site, the retry paths, switching sites, disposal while work
 * is pending, and the copy and open-in-browser snack bars. It also checks WebViewCompatibility's
 * version query and engine blockers, DetectSites' names and start URLs, and DetectPageViewModel's
 * connect errors, web view visibility and site menu. Asynchronous steps are awaited with run,
 * waitUntil and spin, and log lines are read back through LogCapture.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/ui/detect_page_view_model.h"
#include "app/ui/detect_web_view_model.h"
#include "app/ui/web_view_compatibility.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/detect_test_support.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

using State = DetectWebViewModel::ViewState;

// make() hands over the current deps, so a test edits deps before calling it.
class DetectWebViewModelTest : public ::testing::Test {
protected:
    std::unique_ptr<DetectWebViewModel> make(DetectSite site = DetectSite::whoer) {
        return std::make_unique<DetectWebViewModel>(deps, site);
    }
    FakeWebViewController* controller(DetectWebViewModel& model) {
        // The cast holds because deps.createController here only makes FakeWebViewController.
        return static_cast<FakeWebViewController*>(model.controller());
    }

    std::shared_ptr<FakeWebLog> log = std::make_shared<FakeWebLog>();
    std::shared_ptr<std::vector<QString>> copied = std::make_shared<std::vector<QString>>();
    std::shared_ptr<std::vector<QUrl>> opened = std::make_shared<std::vector<QUrl>>();
    DetectWebViewDeps deps = fakeWebViewDeps(log, copied, opened);
};

TEST_F(DetectWebViewModelTest, CompatibleViewLoadsTheSiteAndShowsItWhenNavigationCompletes) {
    // Holding the initialisation lets the test see the state between the passed check and the
    // first load.
    log->holdInitialization = true;
    auto model = make();
    EXPECT_EQ(model->state(), State::checking);
    LogCapture capture;
    model->start();
    // The controller exists once the check has passed while its initialisation is still held, so
    // isLoading is already true.
    ASSERT_TRUE(waitUntil([&] { return model->controller() != nullptr; }));
    EXPECT_TRUE(model->compatibilityKnown());
    EXPECT_TRUE(model->isLoading());
    controller(*model)->release();
    // Once released, the initialisation ends and the start page loads; the bare configured host
    // gets a trailing slash.
    ASSERT_TRUE(waitUntil([&] { return !log->loads.empty(); }));
    EXPECT_EQ(model->state(), State::siteLoading);
    EXPECT_EQ(log->loads, std::vector<QUrl>{QUrl(QStringLiteral("https://whoer.test/"))});

    // A loading report keeps the state at siteLoading; only navigationCompleted shows the site.
    controller(*model)->report(WebLoadingState::loading);
    EXPECT_EQ(model->state(), State::siteLoading);
    controller(*model)->reportUrl(QStringLiteral("https://whoer.test/en"));
    controller(*model)->report(WebLoadingState::navigationCompleted);
    EXPECT_EQ(model->state(), State::showingSite);
    EXPECT_FALSE(model->hasError());

    const QStringList lines = capture.messages();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("首次初始化DetectWebView，页面可见，开始检测兼容性和自动加载")));
    EXPECT_TRUE(lines.contains(QStringLiteral("WebView兼容性检测通过，初始化WebView")));
    EXPECT_TRUE(lines.contains(QStringLiteral("页面URL变化: https://whoer.test/en")));
    EXPECT_EQ(log->created, 1);
}

TEST_F(DetectWebViewModelTest, FailedOrThrowingCompatibilityCheckShowsTheCompatibilityFace) {
    struct Case {
        std::function<QCoro::Task<bool>()> check;
        QString message;
    };
    // A check that answers false and a check that throws both end in compatibilityError, each with
    // its own message.
    const std::vector<Case> cases = {
        {[]() -> QCoro::Task<bool> { co_return false; }, QStringLiteral("WebView不兼容当前设备")},
        {[]() -> QCoro::Task<bool> {
             throw AppError(QStringLiteral("engine gone"));
             // The co_return makes the lambda a coroutine, so the throw happens inside the task
             // and reaches the model when it awaits.
             co_return true;
         },
         QStringLiteral("兼容性检测失败: engine gone")},
    };
    for (const Case& c : cases) {
        deps.isWebViewAvailable = c.check;
        auto model = make();
        run(model->_checkCompatibilityAndInitialize());
        EXPECT_EQ(model->state(), State::compatibilityError);
        EXPECT_EQ(model->errorMessage(), c.message);
        EXPECT_TRUE(model->isCompatibilityIssue());
        EXPECT_FALSE(model->isLoading());
    }
    // Neither failed check got as far as making a controller.
    EXPECT_EQ(log->created, 0);
}

TEST_F(DetectWebViewModelTest, ForceRetryRunsTheWholeCheckAgain) {
    bool available = false;
    // Captured by reference so that the retry sees the flipped answer.
    deps.isWebViewAvailable = [&available]() -> QCoro::Task<bool> { co_return available; };
    auto model = make();
    run(model->_checkCompatibilityAndInitialize());
    ASSERT_EQ(model->state(), State::compatibilityError);
    available = true;
    // _forceRetry repeats the check from the start, then makes the first controller and loads
    // once.
    run(model->_forceRetry());
    EXPECT_FALSE(model->hasError());
    EXPECT_EQ(log->created, 1);
    EXPECT_EQ(log->loads.size(), 1u);
}

TEST_F(DetectWebViewModelTest, InitialisationAndLoadFailuresShowTheLoadFace) {
    // An initialisation failure counts as a load error, not as a compatibility issue.
    log->initFailure = QStringLiteral("no GPU");
    auto model = make();
    run(model->_checkCompatibilityAndInitialize());
    EXPECT_EQ(model->state(), State::loadError);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("初始化失败: no GPU"));
    EXPECT_FALSE(model->isCompatibilityIssue());

    // Retry with a controller reloads in it; a load that cannot start is a retry failure.
    log->loadFailure = QStringLiteral("bad url");
    model->retry();
    EXPECT_EQ(model->errorMessage(), QStringLiteral("重试失败: bad url"));
    log->loadFailure.reset();
    model->retry();
    EXPECT_FALSE(model->hasError());
    EXPECT_EQ(model->state(), State::siteLoading);
    // There is one load: the failed retry threw before recording, and the second one recorded.
    // Neither retry made a new controller.
    EXPECT_EQ(log->loads.size(), 1u);
    EXPECT_EQ(log->created, 1);
}

TEST_F(DetectWebViewModelTest, RetryWithoutControllerChecksAgain) {
    deps.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return false; };
    auto model = make();
    run(model->_checkCompatibilityAndInitialize());
    // The first model failed without a controller. fresh gets default fake deps whose check passes
    // and is never started, so retry() must run the whole check by itself.
    deps = fakeWebViewDeps(log);
    auto fresh = make();
    fresh->retry();
    // The check and the load run asynchronously, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !log->loads.empty(); }));
    EXPECT_EQ(log->created, 1);
}

TEST_F(DetectWebViewModelTest, SiteChangeLoadsInTheSameViewOnlyAfterAPassedCheck) {
    auto model = make();
    // Before the check has finished the change is only remembered.
    model->setSite(DetectSite::ping0);
    EXPECT_TRUE(log->loads.empty());
    // The first load after the check uses the remembered ping0, not the whoer that the model was
    // made with.
    run(model->_checkCompatibilityAndInitialize());
    ASSERT_EQ(log->loads, std::vector<QUrl>{QUrl(QStringLiteral("https://ping0.test/"))});

    LogCapture capture;
    // Choosing the current site again, or choosing cancel, loads nothing.
    model->setSite(DetectSite::ping0);
    model->setSite(DetectSite::cancel);
    EXPECT_EQ(log->loads.size(), 1u);
    // ipinfo loads in the same controller, at its start page with the what-is-my-ip path.
    model->setSite(DetectSite::ipinfo);
    EXPECT_EQ(log->created, 1);
    ASSERT_EQ(log->loads.size(), 2u);
    EXPECT_EQ(log->loads[1], QUrl(QStringLiteral("https://ipinfo.test/what-is-my-ip")));
    EXPECT_EQ(model->state(), State::siteLoading);
    EXPECT_TRUE(capture.messages().contains(
        QStringLiteral("检测网站变化，从 ping0.test 切换到 ipinfo.test")));

    // A load that throws on a site change shows 加载失败 and ends the loading state.
    log->loadFailure = QStringLiteral("refused");
    model->setSite(DetectSite::whoer);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("加载失败: refused"));
    EXPECT_FALSE(model->isLoading());
}

TEST_F(DetectWebViewModelTest, DisposalWhilePendingLeavesEverythingAlone) {
    // Gone during the wait before the controller: none is made.
    {
        auto model = make();
        model->start();
        ASSERT_TRUE(waitUntil([&] { return model->compatibilityKnown(); }));
        model.reset();
        // 30 ms is well past the 5 ms settle delay, so a controller would exist by now if the
        // destroyed model still reacted.
        spin(std::chrono::milliseconds(30));
        EXPECT_EQ(log->created, 0);
    }
    // Gone while the controller initialises: it is disposed, and the late end changes nothing.
    log->holdInitialization = true;
    // The held initialisation never ends, and the failing dispose must only be logged, not thrown
    // out of the model's teardown.
    log->disposeFails = true;
    auto model = make();
    model->start();
    ASSERT_TRUE(waitUntil([&] { return log->created == 1; }));
    LogCapture capture;
    // Destroying the model disposes the controller it made.
    model.reset();
    spin(std::chrono::milliseconds(30));
    EXPECT_EQ(log->disposed, 1);
    EXPECT_TRUE(log->loads.empty());
    EXPECT_TRUE(
        capture.messages().contains(QStringLiteral("WebView dispose错误（可忽略）: already gone")));
}

TEST_F(DetectWebViewModelTest, CopyPutsExactlyTheMessageOnTheClipboard) {
    auto model = make();
    QSignalSpy snackBar(model.get(), &DetectWebViewModel::snackBarRequested);
    // With no error there is nothing to copy and no snack bar.
    model->copyError();
    EXPECT_TRUE(copied->empty());
    EXPECT_EQ(snackBar.count(), 0);

    deps.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return false; };
    auto failed = make();
    QSignalSpy failedSnackBar(failed.get(), &DetectWebViewModel::snackBarRequested);
    run(failed->_checkCompatibilityAndInitialize());
    failed->copyError();
    EXPECT_EQ(*copied, std::vector<QString>{QStringLiteral("WebView不兼容当前设备")});
    ASSERT_EQ(failedSnackBar.count(), 1);
    EXPECT_EQ(failedSnackBar.at(0).at(0).toString(), QStringLiteral("错误信息已复制"));
    // The snack bar arguments are the text, the colour and the duration in milliseconds.
    EXPECT_EQ(failedSnackBar.at(0).at(2).toInt(), 2000);
}

TEST_F(DetectWebViewModelTest, OpenInBrowserReportsSuccessOrTheReason) {
    auto model = make(DetectSite::ipinfo);
    QSignalSpy snackBar(model.get(), &DetectWebViewModel::snackBarRequested);
    // Opens the ipinfo start page and confirms with a snack bar.
    model->openInExternalBrowser();
    EXPECT_EQ(*opened,
              std::vector<QUrl>{QUrl(QStringLiteral("https://ipinfo.test/what-is-my-ip"))});
    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("已使用本地浏览器中打开网页"));

    // A refused URL is reported in red for 3000 ms and names the URL. openUrl is not called, so
    // opened keeps its one entry.
    deps.canOpenUrl = [](const QUrl&) { return false; };
    auto refused = make();
    QSignalSpy refusedSnackBar(refused.get(), &DetectWebViewModel::snackBarRequested);
    refused->openInExternalBrowser();
    ASSERT_EQ(refusedSnackBar.count(), 1);
    EXPECT_EQ(refusedSnackBar.at(0).at(0).toString(),
              QStringLiteral("使用本地浏览器打开失败: 无法打开URL: https://whoer.test/"));
    EXPECT_EQ(refusedSnackBar.at(0).at(1).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(refusedSnackBar.at(0).at(2).toInt(), 3000);
    EXPECT_EQ(opened->size(), 1u);
}

TEST(WebViewCompatibilityTest, VersionQueryOutcomes) {
    // Each query gives a version string, nothing, or a throw. Only the version counts as
    // available, and each outcome logs its own line.
    struct Case {
        WebViewCompatibility::VersionQuery query;
        bool available;
        QString logged;
    };
    const std::vector<Case> cases = {
        {[] { return std::optional<QString>(QStringLiteral("108.0.5359.220")); }, true,
         QStringLiteral("Windows WebView2 Runtime 版本: 108.0.5359.220")},
        {[] { return std::optional<QString>(); }, false,
         QStringLiteral("Windows WebView2 Runtime 未安装")},
        {[]() -> std::optional<QString> { throw AppError(QStringLiteral("registry locked")); },
         false, QStringLiteral("Windows WebView检测异常: registry locked")},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_EQ(run(WebViewCompatibility::isWebViewAvailable(c.query)), c.available);
        EXPECT_TRUE(capture.messages().contains(c.logged)) << c.logged.toStdString();
    }
}

#ifndef _WIN32
// As root the engine aborts the whole client unless its sandbox is off by an explicit choice.
TEST(WebViewCompatibilityTest, EngineThatCannotRunHereIsNamedBeforeAWebViewExists) {
    const QString helper = QCoreApplication::applicationFilePath();  // some executable file
    struct Case {
        const char* name;
        bool root;
        bool sandboxDisabled;
        QString helper;
        QString blocker;  // empty: runs
    };
    const std::vector<Case> cases = {
        {"user", false, false, helper, {}},
        {"root, sandbox on", true, false, helper, QStringLiteral("cannot run as root")},
        {"root, sandbox off by choice", true, true, helper, {}},
        {"helper missing", false, false, QStringLiteral("/nonexistent/QtWebEngineProcess"),
         QStringLiteral("helper is missing: /nonexistent/QtWebEngineProcess")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> blocker =
            WebViewCompatibility::engineBlocker(c.root, c.sandboxDisabled, c.helper);
        // An empty expected blocker means none is expected; otherwise the reason only has to
        // contain the expected phrase.
        EXPECT_EQ(blocker.has_value(), !c.blocker.isEmpty());
        if (blocker) {
            EXPECT_TRUE(blocker->contains(c.blocker)) << blocker->toStdString();
        }
    }
    // The real check answers the same way for this process: available, or a logged reason.
    const bool sandboxOff = qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") == "1";
    LogCapture capture;
    const bool available = run(WebViewCompatibility::isWebViewAvailable());
    // The engine is blocked only for root with the sandbox on.
    EXPECT_EQ(available, ::geteuid() != 0 || sandboxOff);
    if (!available) {
        EXPECT_TRUE(capture.messages().join('\n').contains(QStringLiteral("cannot run as root")));
    }
}
#endif

TEST(DetectSitesTest, NamesAndStartPagesFollowTheConfiguredHosts) {
    const DetectSites sites = testSites();
    // A bare host gets a trailing slash, while ipinfo's start page carries a path.
    EXPECT_EQ(sites.startUrl(DetectSite::whoer), QUrl(QStringLiteral("https://whoer.test/")));
    EXPECT_EQ(sites.startUrl(DetectSite::ipinfo),
              QUrl(QStringLiteral("https://ipinfo.test/what-is-my-ip")));
    EXPECT_EQ(sites.displayName(DetectSite::ping0), QStringLiteral("ping0.test"));
    EXPECT_EQ(sites.displayName(DetectSite::cancel), QStringLiteral("取消"));
    // cancel has a display name but no URL.
    EXPECT_TRUE(sites.startUrl(DetectSite::cancel).isEmpty());
    for (DetectSite site : {DetectSite::whoer, DetectSite::ipinfo, DetectSite::ping0}) {
        // Every site taken from the build must be https.
        EXPECT_EQ(DetectSites::fromBuild().startUrl(site).scheme(), QStringLiteral("https"));
    }
}

// log records the web views that the page creates through its fake deps.
class DetectPageViewModelTest : public UiFixture {
protected:
    std::shared_ptr<FakeWebLog> log = std::make_shared<FakeWebLog>();
};

TEST_F(DetectPageViewModelTest, FailedConnectShowsTheWholeErrorAndEnablesTheButtonAgain) {
    VpnService& service = readyVpn(false);
    DetectPageViewModel page(service, fakeWebViewDeps(log));
    QSignalSpy snackBar(&page, &DetectPageViewModel::snackBarRequested);
    std::vector<bool> connecting;
    // Records isConnecting at each change; a true first entry shows the button was disabled while
    // the attempt ran.
    QObject::connect(&page, &DetectPageViewModel::changed,
                     [&] { connecting.push_back(page.isConnecting()); });
    // With this service the connect fails with the settings message, which the page shows after
    // its own prefix for 2000 ms.
    run(page._connectVpn());

    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(),
              QStringLiteral("网络代理连接失败: 请先完成基础设置（用户名、密码）"));
    EXPECT_EQ(snackBar.at(0).at(2).toInt(), 2000);
    EXPECT_EQ(connecting.front(), true);
    EXPECT_FALSE(page.isConnecting());
}

TEST_F(DetectPageViewModelTest, WebViewOnlyWhileConnectedAndShowing) {
    VpnService& service = readyVpn(true);
    DetectPageViewModel page(service, fakeWebViewDeps(log));
    // A connected VPN alone does not show the web view; the page must also be active.
    EXPECT_FALSE(page.showsWebView());
    page.setActive(true);
    EXPECT_TRUE(page.showsWebView());
    page.setActive(false);
    EXPECT_FALSE(page.showsWebView());
}

TEST_F(DetectPageViewModelTest, MenuMarksTheCurrentSiteAndCancelKeepsIt) {
    DetectPageViewModel page(readyVpn(false), fakeWebViewDeps(log));
    QSignalSpy changed(&page, &DetectPageViewModel::selectedSiteChanged);
    // Choosing cancel, or whoer when it is already selected, changes nothing, so no signal fires.
    page.selectSite(static_cast<int>(DetectSite::cancel));
    page.selectSite(static_cast<int>(DetectSite::whoer));
    EXPECT_EQ(changed.count(), 0);
    page.selectSite(static_cast<int>(DetectSite::ping0));
    EXPECT_EQ(changed.count(), 1);

    const QVariantList rows = page.siteMenu();
    // There are four rows in site order with cancel last, and only ping0 at index 2 is current.
    ASSERT_EQ(rows.size(), 4);
    const QStringList names = {QStringLiteral("whoer.test"), QStringLiteral("ipinfo.test"),
                               QStringLiteral("ping0.test"), QStringLiteral("取消")};
    for (int i = 0; i < 4; ++i) {
        const QVariantMap row = rows[i].toMap();
        EXPECT_EQ(row.value(QStringLiteral("name")).toString(), names[i]);
        EXPECT_EQ(row.value(QStringLiteral("current")).toBool(), i == 2);
    }
    EXPECT_TRUE(rows[3].toMap().value(QStringLiteral("url")).toString().isEmpty());
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("url")).toString(),
              QStringLiteral("https://ipinfo.test/what-is-my-ip"));

    // A view made now starts on the chosen site.
    std::unique_ptr<DetectWebViewModel> view(page.createWebView(nullptr));
    view->setParent(nullptr);
    EXPECT_EQ(view->site(), DetectSite::ping0);
}

}  // namespace
}  // namespace quorv::app::testing
