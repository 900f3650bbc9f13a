/*
 * Tests HomeViewModel over a VpnService whose host channel calls are scripted through the fixture.
 * It covers a tap before basic settings exist, a tap while the service is busy, the disconnect
 * sequence, a lost tunnel reported once, snack bar text cleanup, and renewing the traffic panel
 * after settings close.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/ui/home_view_model.h"
#include "host/vpn_channel_protocol.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

class HomeViewModelTest : public UiFixture {};

TEST_F(HomeViewModelTest, TapWithoutAccountShowsTheServiceMessage) {
    VpnService& service = readyVpn(false);
    HomeViewModel home(service);
    QSignalSpy snackBar(&home, &HomeViewModel::snackBarRequested);
    LogCapture log;
    run(home._toggleVpn());
    const QString output = log.take();

    ASSERT_EQ(snackBar.count(), 1);
    // The service's message is shown as it is, the log line carries the [HomePage] prefix, and
    // start_vpn is never called.
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("请先完成基础设置（用户名、密码）"));
    EXPECT_TRUE(output.contains(QStringLiteral("[HomePage] VPN切换失败: 请先完成基础设置")));
    EXPECT_EQ(host.count("morvik/vpn_process.start_vpn"), 0);
    EXPECT_FALSE(home.isProcessing());
}

TEST_F(HomeViewModelTest, TapWhileProcessingIsIgnored) {
    // The service starts with its own initialisation running: isProcessing is true until the
    // host answers, and the host here answers only when the test lets it.
    std::unique_ptr<engine::MethodResult> pending;
    // Leaving the status result unanswered holds the service's own initialisation, so isProcessing
    // stays true.
    host.on("morvik/vpn_process", "get_vpn_status",
            [&](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                pending = std::move(result);
            });
    HomeViewModel home(vpn());
    QSignalSpy snackBar(&home, &HomeViewModel::snackBarRequested);
    ASSERT_TRUE(waitUntil([&] { return pending != nullptr; }));
    ASSERT_TRUE(home.isProcessing());

    // This tap is ignored: after the status answer, neither stop_vpn nor check_tun_driver is
    // called and no snack bar shows.
    home.toggleVpn();
    pending->success(engine::EncodableValue(false));
    ASSERT_TRUE(waitUntil([&] { return !home.isProcessing(); }));
    // Gives any work queued by the tap time to run before counting.
    spin(std::chrono::milliseconds(50));

    EXPECT_EQ(snackBar.count(), 0);
    EXPECT_EQ(host.count("morvik/vpn_process.stop_vpn"), 0);
    EXPECT_EQ(host.count("morvik/vpn_process.check_tun_driver"), 0);
}

TEST_F(HomeViewModelTest, DisconnectTapShowsDisconnectingThenDisconnected) {
    VpnService& service = readyVpn(true);
    HomeViewModel home(service);
    ASSERT_TRUE(home.isConnected());
    std::unique_ptr<engine::MethodResult> stop;
    // Holding stop's result lets the test see the middle state.
    host.on("morvik/vpn_process", "stop_vpn",
            [&](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                stop = std::move(result);
            });
    host.answer("get_vpn_status", engine::EncodableValue(false));
    QSignalSpy changes(&home, &HomeViewModel::vpnStateChanged);

    home.toggleVpn();
    ASSERT_TRUE(waitUntil([&] { return stop != nullptr; }));
    EXPECT_TRUE(home.isProcessing());
    EXPECT_TRUE(home.isDisconnecting());
    // The model stays connected until stop answers.
    EXPECT_TRUE(home.isConnected());
    stop->success();
    ASSERT_TRUE(waitUntil([&] { return !home.isProcessing(); }));
    EXPECT_FALSE(home.isConnected());
    EXPECT_FALSE(home.isDisconnecting());
    // At least one change marks entering the disconnecting state and one marks leaving it.
    EXPECT_GE(changes.count(), 2);
}

TEST_F(HomeViewModelTest, ATunnelLostWhileConnectedIsToldOnce) {
    VpnService& service = readyVpn(true);
    HomeViewModel home(service);
    QSignalSpy snackBar(&home, &HomeViewModel::snackBarRequested);
    // The host reports the service-lost error and answers stop and status, so the model ends
    // disconnected.
    host.answer("get_vpn_error",
                engine::EncodableValue(host::vpn_channel::service::kServiceLostText));
    host.answer("stop_vpn", engine::EncodableValue());
    host.answer("get_vpn_status", engine::EncodableValue(false));
    ASSERT_TRUE(waitUntil([&] { return !home.isConnected(); }));
    // Extra time for a second report, which must not come.
    spin(std::chrono::milliseconds(150));

    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("VPN连接已断开: 后台服务已停止"));
}

TEST_F(HomeViewModelTest, SnackBarDropsOnlyALeadingExceptionPrefix) {
    // Only a leading "Exception: " with its space is dropped. Without the space, or anywhere else
    // in the text, it stays, and the prefix alone leaves an empty string.
    const struct {
        const char* error;
        const char* shown;
    } cases[] = {
        {"Exception: 用户已过期!", "用户已过期!"},
        {"用户已过期!", "用户已过期!"},
        {"Exception:用户已过期!", "Exception:用户已过期!"},
        {"错误 Exception: x", "错误 Exception: x"},
        {"Exception: ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HomeViewModel::snackBarText(QString::fromUtf8(c.error)),
                  QString::fromUtf8(c.shown));
    }
}

TEST_F(HomeViewModelTest, OnlyASuccessfulSettingsSaveRenewsThePanel) {
    HomeViewModel home(readyVpn(false));
    QSignalSpy renewed(&home, &HomeViewModel::trafficPanelKeyChanged);
    // A close without a save keeps the key, while each successful save bumps it by one and emits.
    home.settingsClosed(false);
    EXPECT_EQ(home.trafficPanelKey(), 0);
    home.settingsClosed(true);
    home.settingsClosed(true);
    EXPECT_EQ(home.trafficPanelKey(), 2);
    EXPECT_EQ(renewed.count(), 2);
}

}  // namespace
}  // namespace quorv::app::testing
