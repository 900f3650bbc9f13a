// The bridge over the real messenger and codec, against a scripted host.
#include <gtest/gtest.h>

#include "app/channel/platform_exception.h"
#include "app/services/vpn_process_service.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// Fixture with one scripted host and one service bound to its messenger; host_ is declared first,
// so it exists before service_'s initializer calls host_.messenger().
class VpnProcessServiceTest : public ::testing::Test {
protected:
    FakeVpnHost host_;
    VpnProcessService service_{host_.messenger()};
};

// getVpnStatus folds every failure into false, while getWindowsVpnStatus returns nullopt on
// failure and logs it, so a caller can tell "down" from "unknown". A null reply counts as false
// for both and logs nothing.
TEST_F(VpnProcessServiceTest, StatusQueriesKeepAFailedQueryApartFromFalse) {
    struct Case {
        const char* name;
        std::function<void(FakeVpnHost&)> script;
        bool status;
        std::optional<bool> windowsStatus;
        const char* logged;  // failure line of getWindowsVpnStatus, if any
    };
    const std::vector<Case> cases = {
        {"true", [](FakeVpnHost& h) { h.answer("get_vpn_status", EncodableValue(true)); }, true,
         true, nullptr},
        {"false", [](FakeVpnHost& h) { h.answer("get_vpn_status", EncodableValue(false)); }, false,
         false, nullptr},
        {"null", [](FakeVpnHost& h) { h.answer("get_vpn_status", EncodableValue()); }, false, false,
         nullptr},
        {"no handler", [](FakeVpnHost&) {}, false, std::nullopt,
         "[VpnProcessService] 查询Windows VPN状态失败: "},
        {"not a bool", [](FakeVpnHost& h) { h.answer("get_vpn_status", EncodableValue(1)); }, false,
         std::nullopt, "[VpnProcessService] 查询Windows VPN状态失败: "},
        {"error reply", [](FakeVpnHost& h) { h.fail("get_vpn_status", "BROKEN", "host broke"); },
         false, std::nullopt, "[VpnProcessService] 查询Windows VPN状态失败: "},
    };
    // Each case gets a fresh host and service so that a handler scripted by one case cannot answer
    // in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVpnHost host;
        VpnProcessService service(host.messenger());
        // Scripting happens before the capture starts, so the capture holds only what the two
        // status queries log.
        c.script(host);
        LogCapture capture;
        EXPECT_EQ(run(service.getVpnStatus()), c.status);
        EXPECT_EQ(run(service.getWindowsVpnStatus()), c.windowsStatus);
        const QStringList log = logMessages(capture.take());
        if (c.logged != nullptr) {
            // A failing case writes exactly two lines, in call order: index 0 comes from
            // getVpnStatus and index 1 from getWindowsVpnStatus.
            ASSERT_EQ(log.size(), 2);
            EXPECT_TRUE(log[0].startsWith(QStringLiteral("[VpnProcessService] 获取VPN状态失败: ")));
            EXPECT_TRUE(log[1].startsWith(QString::fromUtf8(c.logged)));
        } else {
            // On success nothing may be logged; any stray lines are joined into the failure
            // message.
            EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
        }
    }
}

// Only the boolean true sets a flag. "api" is 1 and so reads false, the fourth flag has no key in
// the reply and reads false, and the unknown "extra" key is ignored.
TEST_F(VpnProcessServiceTest, ReadinessFlagsAreTrueOnlyForTheBooleanTrue) {
    host_.answer("get_vpn_readiness",
                 EncodableValue(EncodableMap{{EncodableValue("process"), EncodableValue(true)},
                                             {EncodableValue("api"), EncodableValue(1)},
                                             {EncodableValue("tun"), EncodableValue(true)},
                                             {EncodableValue("extra"), EncodableValue("x")}}));
    const auto readiness = run(service_.getWindowsVpnReadiness());
    ASSERT_TRUE(readiness.has_value());
    EXPECT_EQ(*readiness, (WindowsVpnReadiness{true, false, true, false}));
}

// A reply that is not a map, or a map whose key is not a string, yields no readiness at all
// instead of partial flags.
TEST_F(VpnProcessServiceTest, UnreadableReadinessIsNothing) {
    const std::vector<std::pair<const char*, EncodableValue>> replies = {
        {"null", EncodableValue()},
        {"a list", EncodableValue(engine::EncodableList{EncodableValue(true)})},
        {"a key that is not a string",
         EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(true)}})},
    };
    for (const auto& [name, reply] : replies) {
        SCOPED_TRACE(name);
        // Each answer replaces the previous one for the same method on the shared host_.
        host_.answer("get_vpn_readiness", reply);
        EXPECT_FALSE(run(service_.getWindowsVpnReadiness()).has_value());
    }
    // A host with no handler for the method also yields nullopt, and the failure is logged with
    // its own prefix.
    FakeVpnHost silent;
    VpnProcessService unserved(silent.messenger());
    LogCapture capture;
    EXPECT_FALSE(run(unserved.getWindowsVpnReadiness()).has_value());
    EXPECT_TRUE(
        logMessages(capture.take())
            .value(0)
            .startsWith(QStringLiteral("[VpnProcessService] 查询Windows VPN启动状态失败: ")));
}

// The captured output comes back verbatim, including its trailing newline. A null reply gives an
// empty string silently, and a non-string reply gives an empty string plus a logged failure.
TEST_F(VpnProcessServiceTest, CapturedOutputQuery) {
    host_.answer("get_vpn_error", EncodableValue("FATAL[0000] 配置错误\n"));
    EXPECT_EQ(run(service_.getWindowsVpnError()), QStringLiteral("FATAL[0000] 配置错误\n"));
    host_.answer("get_vpn_error", EncodableValue());
    EXPECT_EQ(run(service_.getWindowsVpnError()), QString());
    host_.answer("get_vpn_error", EncodableValue(true));
    LogCapture capture;
    EXPECT_EQ(run(service_.getWindowsVpnError()), QString());
    EXPECT_TRUE(logMessages(capture.take())
                    .value(0)
                    .startsWith(QStringLiteral("[VpnProcessService] 获取Windows VPN错误失败: ")));
}

// A host error from start_vpn must reach the caller as the same PlatformException, with its code
// and message unchanged. The service logs the config-path line first, then one failure line that
// carries both code and message.
TEST_F(VpnProcessServiceTest, StartSendsThePathAndPassesTheHostErrorOnUnchanged) {
    host_.fail("start_vpn", "PROCESS_START_FAILED",
               "Failed to start process with elevated privileges");
    LogCapture capture;
    try {
        run(service_.startVpn(QStringLiteral("/opt/quorv/data/config.json")));
        FAIL() << "the start error did not reach the caller";
    } catch (const PlatformException& error) {
        EXPECT_EQ(error.code(), "PROCESS_START_FAILED");
        EXPECT_EQ(error.message(), "Failed to start process with elevated privileges");
    }
    const QStringList log = logMessages(capture.take());
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral(
                          "[VpnProcessService] 使用配置文件: /opt/quorv/data/config.json 启动VPN"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[VpnProcessService] 启动VPN服务失败: ")));
    EXPECT_TRUE(log[1].contains(QStringLiteral("PROCESS_START_FAILED")));
    EXPECT_TRUE(
        log[1].contains(QStringLiteral("Failed to start process with elevated privileges")));
    // Exactly one host call is made, and its argument is a map with the single key "config_path"
    // holding the path string as passed.
    ASSERT_EQ(host_.arguments.size(), 1u);
    EXPECT_EQ(host_.arguments[0],
              EncodableValue(EncodableMap{
                  {EncodableValue("config_path"), EncodableValue("/opt/quorv/data/config.json")}}));
}

// On success each call logs two lines, one before it asks the host and one after, and they appear
// in this order.
TEST_F(VpnProcessServiceTest, StartAndStopLogTheirSuccess) {
    host_.answer("start_vpn", EncodableValue());
    host_.answer("stop_vpn", EncodableValue());
    LogCapture capture;
    run(service_.startVpn(QStringLiteral("c.json")));
    run(service_.stopVpn());
    EXPECT_EQ(
        logMessages(capture.take()),
        QStringList({"[VpnProcessService] 使用配置文件: c.json 启动VPN",
                     "[VpnProcessService] VPN服务启动成功", "[VpnProcessService] 停止VPN服务...",
                     "[VpnProcessService] VPN服务已停止"}));
}

// With no stop_vpn handler, the missing-plugin error propagates. The failure line is the second
// line, because stopVpn logs its "stopping" line before calling the host.
TEST_F(VpnProcessServiceTest, StopWithoutHandlerRaises) {
    LogCapture capture;
    EXPECT_THROW(run(service_.stopVpn()), MissingPluginException);
    EXPECT_TRUE(logMessages(capture.take())
                    .value(1)
                    .startsWith(QStringLiteral("[VpnProcessService] 停止VPN失败: ")));
}

// A failed install becomes false instead of raising, and a non-boolean driver check becomes false.
// The check in the second round writes two lines, of which only the failure at index 3 is checked;
// index 2 is not asserted.
TEST_F(VpnProcessServiceTest, DriverQueries) {
    host_.answer("check_tun_driver", EncodableValue(true));
    host_.fail("install_wintun_driver", "WINTUN_INSTALL_FAILED", "Failed to install WinTun driver");
    LogCapture capture;
    EXPECT_TRUE(run(service_.checkTunDriverAvailable()));
    EXPECT_FALSE(run(service_.installWinTunDriver()));
    // These answers replace the earlier script, so the second pair of calls sees the non-boolean
    // "yes" and a successful install.
    host_.answer("check_tun_driver", EncodableValue("yes"));
    host_.answer("install_wintun_driver", EncodableValue(true));
    EXPECT_FALSE(run(service_.checkTunDriverAvailable()));
    EXPECT_TRUE(run(service_.installWinTunDriver()));
    const QStringList log = logMessages(capture.take());
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0], QStringLiteral("[VpnProcessService] TUN驱动可用性: true"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("[VpnProcessService] WinTun驱动安装失败: ")));
    EXPECT_TRUE(log[1].contains(QStringLiteral("WINTUN_INSTALL_FAILED")));
    EXPECT_TRUE(log[3].startsWith(QStringLiteral("[VpnProcessService] 检查TUN驱动失败: ")));
    EXPECT_EQ(log[4], QStringLiteral("[VpnProcessService] WinTun驱动安装成功"));
}

// The permission result is built locally: the map holds hasPermission true and no method is sent
// to the host.
TEST_F(VpnProcessServiceTest, PermissionNeedsNoHost) {
    const QVariantMap permission = run(service_.checkVpnPermission());
    EXPECT_EQ(permission, (QVariantMap{{QStringLiteral("hasPermission"), true}}));
    EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
}  // namespace quorv::app::testing
