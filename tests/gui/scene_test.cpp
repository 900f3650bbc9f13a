#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/utils/errors.h"
#include "tests/support/quick_items.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// The real scenes in a 420 x 768 view, started through the application's entry.
class SceneTest : public UiFixture {
protected:
    void start(UiServices services) {
        view.resize(420, 768);
        app = std::make_unique<QuorvApp>(view, std::move(services), QStringList{},
                                         std::chrono::milliseconds(30));
        run(app->main());
        view.show();
        ASSERT_EQ(view.status(), QQuickView::Ready);
        ASSERT_TRUE(waitUntil([&] { return framesShown; }));
    }
    void start() { start(services()); }

    QQuickItem* item(const char* name) const { return findItem(view, name); }
    QString text(const char* name) const { return itemText(item(name)); }
    void tap(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        tapCentre(view, target);
    }

    void type(const char* text) {
        for (const char* c = text; *c != '\0'; ++c) {
            QTest::keyClick(&view, *c);
        }
    }

    // The scene goes before the application whose view models it shows.
    std::unique_ptr<QuorvApp> app;
    QQuickView view;
    bool framesShown = false;

    SceneTest() {
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { framesShown = true; });
    }
};

TEST_F(SceneTest, ConnectWithoutAccountShowsTheSettingsHint) {
    readyVpn(false);
    start();
    QQuickItem* snackBar = item("snackBar");
    ASSERT_NE(snackBar, nullptr);
    EXPECT_FALSE(snackBar->isVisible());
    EXPECT_EQ(text("stateText"), QStringLiteral("未连接"));
    tap(item("connectButton"));
    ASSERT_TRUE(waitUntil([&] { return snackBar->isVisible(); }));
    EXPECT_EQ(text("snackBarText"), QStringLiteral("请先完成基础设置（用户名、密码）"));
    EXPECT_EQ(host.count("morvik/vpn_process.start_vpn"), 0);
}

TEST_F(SceneTest, SwitchingTabsKeepsTheHomePage) {
    readyVpn(false);
    storeAccount();
    start();
    QQuickItem* home = item("homePage");
    QQuickItem* panel = item("trafficPanel");
    ASSERT_NE(panel, nullptr);
    const QVariant panelModel = panel->property("model");
    tap(item("connectButton"));
    ASSERT_TRUE(waitUntil([&] { return item("snackBar")->isVisible(); }));

    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return app->appPage()->selectedIndex() == 1; }));
    EXPECT_TRUE(item("detectPage")->property("isActive").toBool());
    EXPECT_FALSE(home->isVisible());
    tap(item("tab1"));
    tap(item("tab0"));
    ASSERT_TRUE(waitUntil([&] { return app->appPage()->selectedIndex() == 0; }));

    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(item("homePage"), home);
    EXPECT_EQ(item("trafficPanel"), panel);
    EXPECT_EQ(panel->property("model"), panelModel);
    EXPECT_FALSE(item("detectPage")->property("isActive").toBool());
    EXPECT_EQ(text("usernameText"), QStringLiteral("alice"));
}

TEST_F(SceneTest, PanelShowsNoExpiryWhenNoneIsStored) {
    readyVpn(false);
    storeAccount();
    start();
    ASSERT_TRUE(waitUntil([&] { return item("accountDetails")->isVisible(); }));
    EXPECT_EQ(text("expirationText"), QStringLiteral("暂无到期时间信息"));
    EXPECT_EQ(item("expirationText")->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(item("configPrompt")->isVisible());
    EXPECT_EQ(text("uploadText"), QStringLiteral("0B"));
    EXPECT_EQ(text("downloadText"), QStringLiteral("0B"));
}

TEST_F(SceneTest, PanelWithoutAccountPromptsForSettings) {
    readyVpn(false);
    start();
    ASSERT_TRUE(waitUntil([&] { return item("configPrompt")->isVisible(); }));
    EXPECT_FALSE(item("accountDetails")->isVisible());
}

TEST_F(SceneTest, SettingsPageValidatesSavesAndRenewsThePanel) {
    readyVpn(false);
    start();
    const QVariant panelBefore = item("trafficPanel")->property("model");
    tap(item("settingsIcon"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* form = item("settingsForm");
        return form != nullptr && form->isVisible() &&
               !item("navigator")->property("busy").toBool();
    }));
    EXPECT_EQ(text("versionText"), QStringLiteral("版本号: 1.4.2+1"));

    tap(item("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return item("usernameError")->isVisible(); }));
    EXPECT_EQ(text("usernameError"), QStringLiteral("请输入用户名"));
    EXPECT_EQ(text("passwordError"), QStringLiteral("请输入密码"));

    QObject* importDialog = view.rootObject()->findChild<QObject*>(QStringLiteral("importDialog"));
    ASSERT_NE(importDialog, nullptr);
    tap(item("importButton"));
    ASSERT_TRUE(waitUntil([&] { return importDialog->property("opened").toBool(); }));
    EXPECT_EQ(importDialog->property("title").toString(), QStringLiteral("一键导入"));
    tap(item("importCancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !importDialog->property("visible").toBool(); }));

    tap(item("usernameField"));
    type(" frank ");
    tap(item("passwordField"));
    type("pw-1");
    tap(item("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return item("settingsPage") == nullptr; }));
    EXPECT_EQ(text("snackBarText"), QStringLiteral("设置保存成功"));
    EXPECT_EQ(appConfig.username(), QStringLiteral("frank"));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* panel = item("trafficPanel");
        return panel != nullptr && panel->property("model") != panelBefore;
    }));
}

TEST_F(SceneTest, FiveVersionTapsOpenTheLogPageOverTheSettings) {
    readyVpn(false);
    start();
    tap(item("settingsIcon"));
    const auto settled = [&] {
        QQuickItem* form = item("settingsForm");
        return form != nullptr && form->isVisible() &&
               !item("navigator")->property("busy").toBool();
    };
    ASSERT_TRUE(waitUntil(settled));
    for (int i = 0; i < 5; ++i) {
        tap(item("versionText"));
    }
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* logPage = item("logViewerPage");
        return logPage != nullptr && logPage->isVisible() &&
               !item("navigator")->property("busy").toBool();
    }));
    EXPECT_EQ(item("navigator")->property("depth").toInt(), 3);

    QMetaObject::invokeMethod(item("logViewerPage"), "closeRequested");
    ASSERT_TRUE(waitUntil([&] { return item("logViewerPage") == nullptr && settled(); }));
    EXPECT_EQ(item("navigator")->property("depth").toInt(), 2);
    for (int i = 0; i < 4; ++i) {
        tap(item("versionText"));
    }
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(item("logViewerPage"), nullptr);
}

TEST_F(SceneTest, DetectViewLivesOnlyWhileConnectedAndShowing) {
    readyVpn(true);
    start();
    EXPECT_EQ(item("detectWebView"), nullptr);
    tap(item("tab1"));
    // Without a web engine the view shows its compatibility face.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* error = item("detectErrorView");
        return error != nullptr && error->isVisible();
    }));
    EXPECT_EQ(text("detectErrorTitle"), QStringLiteral("WebView兼容性问题"));
    EXPECT_EQ(text("detectErrorMessage"), QStringLiteral("WebView不兼容当前设备"));
    EXPECT_FALSE(item("detectConnectCard")->isVisible());

    tap(item("tab0"));
    ASSERT_TRUE(waitUntil([&] { return item("detectWebView") == nullptr; }));
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectWebView") != nullptr; }));
}

TEST_F(SceneTest, DetectCardShowsTheConnectFailure) {
    readyVpn(false);
    start();
    tap(item("tab1"));
    ASSERT_TRUE(waitUntil([&] { return item("detectConnectCard")->isVisible(); }));
    EXPECT_EQ(item("detectWebView"), nullptr);
    tap(item("detectConnectButton"));
    ASSERT_TRUE(waitUntil([&] { return item("snackBar")->isVisible(); }));
    EXPECT_EQ(text("snackBarText"),
              QStringLiteral("网络代理连接失败: 请先完成基础设置（用户名、密码）"));
    EXPECT_TRUE(item("detectConnectButton")->isEnabled());
}

// Lines of the captured log that carry one of the markers, in the order they were written.
QStringList linesWith(const QString& output, const QStringList& markers) {
    QStringList found;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        for (const QString& marker : markers) {
            if (line.contains(marker)) {
                found.append(marker);
            }
        }
    }
    return found;
}

TEST_F(SceneTest, StartUpGoesOnWhenOneServiceFailsToInitialise) {
    readyVpn(false);
    ApiSingboxService broken([]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        throw AppError(QStringLiteral("store unreadable"));
        co_return std::shared_ptr<PreferencesStore>();
    });
    UiServices withBroken = services();
    withBroken.apiSingbox = &broken;
    LogCapture log;
    start(withBroken);
    bool permissionLogged = false;
    QObject::connect(app.get(), &QuorvApp::permissionChecked, [&] { permissionLogged = true; });
    ASSERT_TRUE(waitUntil([&] { return permissionLogged; }));
    const QString output = log.take();

    const QStringList order = linesWith(
        output,
        {QStringLiteral("[Main] 界面绑定初始化完成"), QStringLiteral("[Main] 服务初始化失败"),
         QStringLiteral("[Main] 开始运行应用"), QStringLiteral("[Main] VPN服务初始化完成"),
         QStringLiteral("[Main] 启动后VPN权限检查结果: {hasPermission: true}")});
    EXPECT_EQ(
        order,
        (QStringList{QStringLiteral("[Main] 界面绑定初始化完成"),
                     QStringLiteral("[Main] 服务初始化失败"), QStringLiteral("[Main] 开始运行应用"),
                     QStringLiteral("[Main] VPN服务初始化完成"),
                     QStringLiteral("[Main] 启动后VPN权限检查结果: {hasPermission: true}")}));
    const qsizetype failedAt = output.indexOf(QStringLiteral("[Main] 服务初始化失败"));
    EXPECT_LT(output.indexOf(QStringLiteral("[Main] AppInfoService初始化完成")), failedAt);
    EXPECT_LT(output.indexOf(QStringLiteral("[Main] AppConfigService初始化完成")), failedAt);
    EXPECT_FALSE(output.contains(QStringLiteral("[Main] ApiSingboxService初始化完成")));
    EXPECT_FALSE(output.contains(QStringLiteral("[Main] 所有服务初始化完成")));
    EXPECT_NE(item("homePage"), nullptr);
}

}  // namespace
}  // namespace quorv::app::testing
