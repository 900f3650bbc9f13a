// Connect and disconnect end to end with the real host, the stand-in sing-box (real TUN device,
// routes and control API inside this test's network namespace) and the stand-in account API.
#include <QFile>

#include <gtest/gtest.h>

#include "app/channel/platform_exception.h"
#include "app/services/traffic_service.h"
#include "tests/integration/vpn/vpn_connect_fixture.h"

namespace quorv::test {
namespace {

using app::testing::LogCapture;

class VpnConnectTest : public VpnConnectFixture {};

// The full path: import, connect, check the written config and the control API's secret, read
// growing traffic totals, then disconnect.
TEST_F(VpnConnectTest, ImportConnectReadTrafficDisconnect) {
    importAccount();
    // The capture covers only the connect, so the readiness line and any leak of the secret are
    // checked in that log.
    LogCapture capture;
    ASSERT_EQ(connectFailure(), QString());
    const QString log = capture.take();
    EXPECT_TRUE(service().isConnected());
    EXPECT_TRUE(service().healthMonitor().isRunning());
    EXPECT_TRUE(QFile::exists(configPath()));
    // The readiness line must report all four checks as true: process, control API, TUN device and
    // routes.
    EXPECT_TRUE(log.contains(QStringLiteral("process=true, api=true, tun=true, routes=true")));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    EXPECT_FALSE(ProcessGone(pid));

    // The configuration carries a fresh secret, and the control API lets in only its holder.
    const app::Json written = app::Json::parse(readConfig());
    // The secret is read back from the written file. It must equal the one kept in memory and must
    // never appear in the log.
    const std::string secret = written["experimental"]["clash_api"]["secret"].get<std::string>();
    EXPECT_EQ(written["experimental"]["clash_api"],
              (app::Json{{"external_controller", "127.0.0.1:9095"}, {"secret", secret}}));
    EXPECT_EQ(QString::fromStdString(secret), singbox_->clashApiSecret().value());
    EXPECT_FALSE(log.contains(QString::fromStdString(secret)));
    for (const char* other :
         {"", "0000000000000000000000000000000000000000000000000000000000000000"}) {
        app::ClashApiSecret wrong;
        wrong.set(QString::fromLatin1(other));
        app::TrafficService outsider(wrong);
        EXPECT_TRUE(app::testing::failureOf(outsider.getCurrentTrafficData())
                        .contains(QStringLiteral("401")))
            << other;
    }

    // The totals over the control API's WebSocket, growing while sing-box runs.
    app::TrafficService traffic(singbox_->clashApiSecret());
    const auto first = run(traffic.getCurrentTrafficData());
    ASSERT_TRUE(first.has_value());
    // The first reading already shows at least 4096 bytes up and 16384 down. A later reading
    // within waitUntil's limit must show more downloaded, while upload must not shrink.
    EXPECT_GE(first->uploadTotal, 4096);
    EXPECT_GE(first->downloadTotal, 16384);
    std::optional<app::TrafficData> later;
    ASSERT_TRUE(waitUntil([&] {
        later = run(traffic.getCurrentTrafficData());
        return later && later->downloadTotal > first->downloadTotal;
    }));
    EXPECT_GE(later->uploadTotal, first->uploadTotal);

    // After the disconnect the monitor stops, the sing-box process is gone and the control API no
    // longer answers.
    run(service().disconnect());
    EXPECT_FALSE(service().isConnected());
    EXPECT_FALSE(service().healthMonitor().isRunning());
    EXPECT_TRUE(ProcessGone(pid));
    // The control API went with it.
    EXPECT_NE(app::testing::failureOf(traffic.getCurrentTrafficData()), QString());
}

// The cases run in sequence on one fixture, so state builds up: the second case adds saved
// credentials, and the third imports an account whose subscription has expired.
TEST_F(VpnConnectTest, ValidationFailuresWriteNothingAndCallNoHost) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString message;
    };
    const std::vector<Case> cases = {
        {"no account", [] {}, QStringLiteral("请先完成基础设置（用户名、密码）")},
        {"account without subscription",
         [this] {
             // Credentials and the server are saved directly, with no imported subscription, so
             // connect must stop at the missing configuration.
             run(settings_->saveConfig({QStringLiteral("alice"), QStringLiteral("correct-horse"),
                                        false, server_.baseUrl(), std::nullopt}));
         },
         QStringLiteral("请先在设置页面获取有效的配置")},
        {"expired subscription",
         [this] {
             app::Json answer = quorv::testing::AccountApiServer::sampleAnswer();
             // An expiration date already in the past makes the imported account expired.
             answer["expirationTime"] = "2020-02-02T02:02:02+08:00";
             server_.setAnswer(answer);
             importAccount();
         },
         QStringLiteral("用户已过期!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        app::VpnService& subject = service();
        // calls is cleared after service(), whose first call builds the runtime and initializes
        // the service, so only calls made by connect are counted. Each of these cases must make
        // none.
        relay_->calls.clear();
        EXPECT_EQ(connectFailure(), c.message);
        EXPECT_TRUE(relay_->calls.empty());
        EXPECT_FALSE(QFile::exists(configPath()));
        EXPECT_FALSE(subject.isConnected());
        EXPECT_EQ(ReadPid(pidFile()), 0);
    }
}

TEST_F(VpnConnectTest, AHostStartErrorReachesTheCallerWithItsCode) {
    importAccount();
    // sing-box is removed after the import. The host's start error must reach the caller as a
    // PlatformException that keeps its code and message.
    folder_.removeSingBox();
    app::VpnService& subject = service();
    try {
        run(subject.connect());
        FAIL() << "connected without sing-box";
    } catch (const app::PlatformException& error) {
        EXPECT_EQ(error.code(), "EXECUTABLE_NOT_FOUND");
        EXPECT_EQ(error.message(), "sing-box executable not found");
    }
    EXPECT_FALSE(subject.isConnected());
    // Neither connected nor still processing: the failure leaves the service free for another
    // attempt.
    EXPECT_FALSE(subject.isProcessing());
}

TEST_F(VpnConnectTest, SingBoxThatNeverBecomesReadyIsStoppedAndReported) {
    importAccount();
    // Without a listener the control API never becomes ready. The given output must appear in the
    // failure log.
    fake_.set("QUORV_FAKE_SINGBOX_NO_LISTENER", "1");
    fake_.set("QUORV_FAKE_SINGBOX_OUTPUT", "WARN[0000] clash api disabled\n");
    LogCapture capture;
    EXPECT_EQ(connectFailure(), QStringLiteral("VPN服务启动失败，请检查配置或网络连接"));
    const QString log = capture.take();
    // "10/10" is the last of the fixture's 10 readiness attempts, which are spaced 200 ms apart.
    EXPECT_TRUE(
        log.contains(QStringLiteral("Windows VPN启动状态 (10/10): process=true, api=false")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[VpnService] Windows VPN启动失败，sing-box输出:\nWARN[0000] clash api disabled\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("[VpnService] VPN启动失败，状态回滚为断开")));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    // The sing-box that started but never became ready must be stopped, not left running.
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(service().isConnected());
    EXPECT_FALSE(service().healthMonitor().isRunning());
}

TEST_F(VpnConnectTest, SingBoxDyingWhileConnectedDisconnectsTheService) {
    importAccount();
    // sing-box exits on its own after the connect succeeds. Its standard error text must show up
    // in the log when the health check sees readiness lost.
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "3");
    fake_.set("QUORV_FAKE_SINGBOX_STDERR", "FATAL[0003] tun: device lost\n");
    ASSERT_EQ(connectFailure(), QString());
    ASSERT_TRUE(service().isConnected());
    LogCapture capture;
    ASSERT_TRUE(waitUntil([&] { return !service().isConnected(); }));
    EXPECT_TRUE(capture.take().contains(QStringLiteral(
        "[VpnService] Windows VPN失去就绪状态，sing-box输出:\nFATAL[0003] tun: device lost\n")));
    EXPECT_FALSE(service().healthMonitor().isRunning());
    // The last call through the relay is stop_vpn, made by the service itself after losing the
    // tunnel.
    EXPECT_EQ(relay_->calls.back(), "stop_vpn");
    EXPECT_TRUE(ProcessGone(ReadPid(pidFile())));
}

TEST_F(VpnConnectTest, ATunnelAlreadyUpWhenTheServiceStarts) {
    importAccount();
    // The tunnel is started directly through process_, bypassing VpnService. runtime() must run
    // first because it is what creates process_.
    const QString path = run(singbox_->refreshConfigFile());
    runtime();
    run(process_->startVpn(path));
    // Wait for the stand-in to bring its device and listener up, as a running tunnel has.
    ASSERT_TRUE(waitUntil([&] { return run(process_->getVpnStatus()); }));

    // Only now is the VpnService created. Its initialization must adopt the running tunnel as
    // connected, with the health monitor running.
    app::VpnService& subject = service();
    EXPECT_TRUE(subject.isConnected());
    EXPECT_FALSE(subject.isProcessing());
    EXPECT_TRUE(subject.healthMonitor().isRunning());
    run(subject.disconnect());
    EXPECT_FALSE(subject.isConnected());
}

}  // namespace
}  // namespace quorv::test
