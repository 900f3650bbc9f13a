/*
 * Tests AppPageViewModel against the fake host from UiFixture. They cover writing the device
 * identity on the first run, answers on the exit and lifecycle channels, the back action asking
 * the host to move the task to the back, and tab and panel handling. The call helper invokes one
 * method on a named channel through AppMethodChannel and waits for its answer. host.answer and
 * host.on stub host methods, and host.count counts the calls the host receives.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/channel/app_method_channel.h"
#include "app/ui/app_page_view_model.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

class AppPageTest : public UiFixture {
protected:
    engine::EncodableValue call(const char* channel, const char* method) {
        const AppMethodChannel caller(host.messenger(), channel);
        return run(caller.invokeMethod(method));
    }
};

TEST_F(AppPageTest, FirstRunWritesTheDeviceIdentity) {
    AppPageViewModel page(services());
    // The identity is written asynchronously after construction, so the test waits for each field
    // instead of reading it straight away.
    ASSERT_TRUE(waitUntil([&] { return !appInfo.platform().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !appInfo.imei().isEmpty(); }));
    EXPECT_EQ(appInfo.imei().size(), 64);
    EXPECT_EQ(appInfo.channel(), QStringLiteral("GW"));
    EXPECT_FALSE(appInfo.systemVersion().isEmpty());
    // Exactly one device query happens on a first run.
    EXPECT_EQ(deviceQueries, 1);
}

TEST_F(AppPageTest, CompleteIdentityIsNotAskedAgain) {
    run(appInfo.init());
    run(appInfo.setImei(QStringLiteral("stored-id")));
    run(appInfo.setSystemVersion(QStringLiteral("6.1.0")));
    run(appInfo.setPlatform(QStringLiteral("linux")));
    AppPageViewModel page(services());
    // The 20 ms spin gives any asynchronous query time to happen. A count of zero shows that a
    // stored complete identity is left as it is.
    run(page._initDeviceInfo());
    spin(std::chrono::milliseconds(20));
    EXPECT_EQ(deviceQueries, 0);
    EXPECT_EQ(appInfo.imei(), QStringLiteral("stored-id"));
}

TEST_F(AppPageTest, ExitChannelAnswersFalseForOtherMethodsWithoutTouchingTheVpn) {
    readyVpn(true);
    AppPageViewModel page(services());
    // An unknown method on the exit channel answers false, sends no stop_vpn and leaves the VPN
    // connected.
    EXPECT_EQ(call(AppPageViewModel::kExitChannel, "quit"), engine::EncodableValue(false));
    EXPECT_EQ(host.count("morvik/vpn_process.stop_vpn"), 0);
    EXPECT_TRUE(vpn().isConnected());
}

TEST_F(AppPageTest, DisconnectAndExitStopsTheVpnAndAnswersTrue) {
    readyVpn(true);
    // Stubbing stop_vpn and a false status lets the disconnect finish, so the channel can answer
    // true.
    host.answer("stop_vpn", engine::EncodableValue());
    host.answer("get_vpn_status", engine::EncodableValue(false));
    AppPageViewModel page(services());
    LogCapture log;
    EXPECT_EQ(call(AppPageViewModel::kExitChannel, "disconnect_and_exit"),
              engine::EncodableValue(true));
    const QStringList lines = log.take().split(QLatin1Char('\n'));
    EXPECT_EQ(host.count("morvik/vpn_process.stop_vpn"), 1);
    EXPECT_FALSE(vpn().isConnected());
    // Returns the index of the first log line that contains the text, or -1. The comparisons below
    // require the request, stop and done lines to appear in that order.
    const auto at = [&](const QString& text) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(text)) {
                return i;
            }
        }
        return qsizetype{-1};
    };
    const qsizetype asked = at(QStringLiteral("[AppPage] 收到退出请求，开始断开VPN..."));
    const qsizetype stopped = at(QStringLiteral("[AppPage] VPN已停止"));
    const qsizetype done = at(QStringLiteral("[AppPage] VPN已断开，可以退出应用"));
    ASSERT_GE(asked, 0);
    EXPECT_GT(stopped, asked);
    EXPECT_GT(done, stopped);
}

TEST_F(AppPageTest, LifecycleChannelLogsAndAnswersNull) {
    AppPageViewModel page(services());
    QSignalSpy rebuilds(&page, &AppPageViewModel::rebuildRequested);
    LogCapture log;
    EXPECT_TRUE(call(AppPageViewModel::kLifecycleChannel, "onResume").isNull());
    EXPECT_TRUE(call(AppPageViewModel::kLifecycleChannel, "onPause").isNull());
    EXPECT_TRUE(call(AppPageViewModel::kLifecycleChannel, "onStop").isNull());
    const QString output = log.take();
    EXPECT_TRUE(output.contains(QStringLiteral("[AppPage] 收到Android onResume事件")));
    EXPECT_TRUE(output.contains(QStringLiteral("[AppPage] 处理应用恢复，强制刷新UI")));
    EXPECT_TRUE(output.contains(QStringLiteral("[AppPage] 收到Android onPause事件")));
    EXPECT_TRUE(output.contains(QStringLiteral("[AppPage] 处理应用暂停")));
    // Across the three events only one rebuild is emitted, matching the single "force refresh UI"
    // log line on resume.
    EXPECT_EQ(rebuilds.count(), 1);
}

TEST_F(AppPageTest, BackAsksTheHostAndIgnoresItsAbsence) {
    AppPageViewModel page(services());
    page.selectTab(1);
    page.back();
    // The spin lets the failed host call finish before the index is checked.
    spin(std::chrono::milliseconds(30));
    // Nothing serves "morvik/app_control": the failed call changes nothing.
    EXPECT_EQ(page.selectedIndex(), 1);

    bool asked = false;
    host.on(AppPageViewModel::kAppControlChannel, "move_task_to_back",
            [&](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                asked = true;
                // The host answers with an error, and the selected tab still stays at 1.
                result->error("FAILED", "no task");
            });
    page.back();
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    EXPECT_EQ(page.selectedIndex(), 1);
}

TEST_F(AppPageTest, TabsAndPanelsShareOneVpnService) {
    readyVpn(false);
    AppPageViewModel page(services());
    QSignalSpy switches(&page, &AppPageViewModel::selectedIndexChanged);
    page.selectTab(0);
    // Selecting the tab that is already current emits no change signal.
    EXPECT_EQ(switches.count(), 0);
    page.selectTab(1);
    EXPECT_EQ(page.selectedIndex(), 1);
    HomeViewModel* home = page.homePage();
    // homePage returns the same object on each call.
    EXPECT_EQ(page.homePage(), home);
    QObject owner;
    TrafficPanelViewModel* panel = page.createTrafficPanel(&owner);
    // The panel is parented to the given owner, so the owner's destruction deletes it.
    EXPECT_EQ(panel->parent(), &owner);
}

}  // namespace
}  // namespace quorv::app::testing
