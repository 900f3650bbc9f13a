// VpnService against a scripted host, with the real stores and configuration builder on a
// private folder and short waits.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/channel/platform_exception.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/errors.h"
#include "host/vpn_channel_protocol.h"
#include "tests/support/account_api/account_api_server.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

using namespace std::chrono_literals;
using engine::EncodableValue;

// One notification as the listener saw the service.
struct Seen {
    bool connected;
    bool processing;
    VpnAction action;
    // A defaulted equality lets whole vectors of snapshots be compared with EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

// The PrintTo overload, found by googletest through argument-dependent lookup, prints a failed
// comparison as readable fields instead of raw bytes.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "{connected " << seen.connected << ", processing " << seen.processing << ", "
         << toString(seen.action).toStdString() << "}";
}

// Runs the real stores and configuration builder over the StoreFixture's opener. The service
// itself is built lazily by service(), so each test can store data or rescript the host first.
class VpnServiceTest : public StoreFixture {
public:
    // The stores are initialised before SingboxConfigService is built from them, and the process
    // service is bound to the scripted host. The start, stop and status handlers share tunnelUp_,
    // so starting the tunnel makes later status queries report true until it is stopped.
    void SetUp() override {
        settings_ = std::make_unique<AppConfigService>(opener());
        subscription_ = std::make_unique<ApiSingboxService>(opener());
        run(settings_->init());
        run(subscription_->init());
        singbox_ = std::make_unique<SingboxConfigService>(
            installDirectory(), SingboxSectionBuilders::fromStores(*settings_, *subscription_));
        process_ = std::make_unique<VpnProcessService>(host_.messenger());
        // A host where everything works and the tunnel comes up at the second readiness query.
        host_.on("get_vpn_status",
                 [this](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
                     r->success(EncodableValue(tunnelUp_));
                 });
        host_.answer("check_tun_driver", EncodableValue(true));
        host_.on("start_vpn",
                 [this](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
                     tunnelUp_ = true;
                     r->success();
                 });
        host_.on("stop_vpn",
                 [this](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
                     tunnelUp_ = false;
                     r->success();
                 });
        host_.answer("get_vpn_error", EncodableValue(""));
        host_.on("get_vpn_readiness",
                 [this](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
                     // The fourth readiness flag turns true from the second query on. The first
                     // query makes readinessQueries_ 1, which is below 2, so it reports false; the
                     // second makes it 2 and reports true. With three attempts allowed, a connect
                     // succeeds on its second poll.
                     r->success(readinessMap(true, true, true, ++readinessQueries_ >= 2));
                 });
    }

    // Resetting service_ here stops the service and its monitor while the host and seen_ still
    // exist. By declaration order seen_, which the listener writes, would otherwise be destroyed
    // before service_.
    void TearDown() override { service_.reset(); }

    QString installDirectory() const { return folder_.filePath(QStringLiteral("install")); }
    // This is where connect is expected to write the sing-box configuration, under the install
    // directory.
    QString configPath() const { return installDirectory() + QStringLiteral("/data/config.json"); }

    void storeAccount(const QString& username, const QString& password) {
        run(settings_->saveConfig({username, password, false, std::nullopt, std::nullopt}));
    }
    // With no argument, the sample answer of the test account API is stored as the subscription.
    void storeSubscription(Json answer = quorv::testing::AccountApiServer::sampleAnswer()) {
        run(subscription_->replaceSingboxConfig(ApiSingboxConfigModel::fromJson(answer)));
    }
    void storeEverything() {
        storeAccount(QStringLiteral("alice"), QStringLiteral("correct-horse"));
        storeSubscription();
    }

    // Builds the service on first use with short timings, so polls and health checks finish
    // quickly. Each notification appends a snapshot to seen_. Waiting for initialized and then
    // clearing seen_ keeps start-up notifications out of the assertions.
    VpnService& service() {
        if (!service_) {
            VpnServiceTimings timings;
            timings.healthCheckInterval = 20ms;
            timings.readinessPollInterval = 1ms;
            timings.readinessAttempts = 3;
            timings.pauseAfterStop = 1ms;
            service_ = std::make_unique<VpnService>(*singbox_, *subscription_, *settings_,
                                                    *process_, timings);
            service_->addListener([this] {
                seen_.push_back(
                    {service_->isConnected(), service_->isProcessing(), service_->currentAction()});
            });
            run(service_->initialized());
            seen_.clear();
        }
        return *service_;
    }

    FakeVpnHost host_;
    std::unique_ptr<AppConfigService> settings_;
    std::unique_ptr<ApiSingboxService> subscription_;
    std::unique_ptr<SingboxConfigService> singbox_;
    std::unique_ptr<VpnProcessService> process_;
    std::unique_ptr<VpnService> service_;
    std::vector<Seen> seen_;
    // Counts readiness queries across the fixture; tests that connect again after rebuilding the
    // service reset it to 0.
    int readinessQueries_ = 0;
    // Tunnel state shared by the scripted start, stop and status handlers.
    bool tunnelUp_ = false;
};

// A full connect produces three notifications: processing starts, connected is set while still
// processing, and finally idle. The health monitor is left running.
TEST_F(VpnServiceTest, ConnectWritesTheFileStartsVerifiesAndMonitors) {
    storeEverything();
    LogCapture capture;
    run(service().connect());
    const QStringList log = logMessages(capture.take());

    EXPECT_TRUE(service().isConnected());
    EXPECT_FALSE(service().isProcessing());
    EXPECT_EQ(service().currentAction(), VpnAction::idle);
    EXPECT_TRUE(service().healthMonitor().isRunning());
    EXPECT_EQ(seen_, (std::vector<Seen>{{false, true, VpnAction::connecting},
                                        {true, true, VpnAction::connecting},
                                        {true, false, VpnAction::idle}}));
    EXPECT_TRUE(QFile::exists(configPath()));
    // Only the first five calls are pinned, because the running monitor may add status queries
    // afterwards. host_.arguments is indexed like host_.calls, so index 2 is the start_vpn
    // argument.
    ASSERT_GE(host_.calls.size(), 5u);
    EXPECT_EQ(host_.arguments[2],
              EncodableValue(engine::EncodableMap{
                  {EncodableValue("config_path"), EncodableValue(configPath().toStdString())}}));
    EXPECT_EQ(std::vector<std::string>(host_.calls.begin(), host_.calls.begin() + 5),
              (std::vector<std::string>{"get_vpn_status", "check_tun_driver", "start_vpn",
                                        "get_vpn_readiness", "get_vpn_readiness"}));
    // The service's own lines, in order (other components log in between).
    QStringList own;
    // Keeps only the service's own lines, since other components log in between.
    for (const QString& line : log) {
        if (line.startsWith(QStringLiteral("[VpnService] "))) {
            own.append(line);
        }
    }
    EXPECT_EQ(own, QStringList({
                       "[VpnService] 开始连接VPN...",
                       "[VpnService] 开始验证配置完整性...",
                       "[VpnService] 配置验证通过",
                       "[VpnService] 开始检查TUN驱动...",
                       "[VpnService] TUN驱动可用性检查结果: true",
                       "[VpnService] TUN驱动检查通过",
                       "[VpnService] 开始检查VPN权限状态...",
                       "[VpnService] VPN权限状态: {hasPermission: true}",
                       "[VpnService] 开始获取配置文件路径...",
                       "[VpnService] VPN进程启动命令已发送",
                       "[VpnService] Windows VPN启动状态 (1/3): process=true, api=true, tun=true, "
                       "routes=false",
                       "[VpnService] Windows VPN启动状态 (2/3): process=true, api=true, tun=true, "
                       "routes=true",
                       "[VpnService] VPN连接状态已更新为已连接",
                       "[VpnService] 连接操作完成",
                   }));
}

// Each validation failure rejects connect with the user-facing message before the configuration
// file is written or the host is called. The service then ends idle and disconnected.
TEST_F(VpnServiceTest, ValidationFailuresWriteNothingAndNeverCallTheHost) {
    struct Case {
        const char* name;
        std::function<void(VpnServiceTest&)> store;
        QString message;
        QStringList lines;
    };
    Json noServers = quorv::testing::AccountApiServer::sampleAnswer();
    noServers["servers"] = Json::array();
    Json expired = quorv::testing::AccountApiServer::sampleAnswer();
    expired["expirationTime"] = "2001-01-01T00:00:00";
    const std::vector<Case> cases = {
        {"empty password",
         [](VpnServiceTest& t) { t.storeAccount(QStringLiteral("alice"), QString()); },
         QStringLiteral("请先完成基础设置（用户名、密码）"),
         {"[VpnService] 基础配置不完整:", "  - 用户名: 已设置", "  - 密码: 未设置"}},
        {"no servers",
         [noServers](VpnServiceTest& t) {
             t.storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
             t.storeSubscription(noServers);
         },
         QStringLiteral("请先在设置页面获取有效的配置"),
         {"[VpnService] SingBox配置不完整:", "  - 用户ID: 已设置"}},
        {"expired",
         [expired](VpnServiceTest& t) {
             t.storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
             t.storeSubscription(expired);
         },
         QStringLiteral("用户已过期!"),
         {"[VpnService] 用户配置已过期: 2001-01-01T00:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store(*this);
        VpnService& subject = service();
        // Cleared after service(), because initialisation already queried the host's status.
        host_.calls.clear();
        LogCapture capture;
        EXPECT_EQ(failureOf(subject.connect()), c.message);
        const QStringList log = logMessages(capture.take());
        for (const QString& line : c.lines) {
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
        }
        EXPECT_TRUE(log.contains(QStringLiteral("[VpnService] 连接VPN失败:")));
        EXPECT_TRUE(log.contains(QStringLiteral("  - 错误信息: ") + c.message));
        EXPECT_TRUE(host_.calls.empty());
        EXPECT_FALSE(QFile::exists(configPath()));
        EXPECT_FALSE(subject.isConnected());
        EXPECT_FALSE(subject.isProcessing());
        EXPECT_EQ(seen_.back(), (Seen{false, false, VpnAction::idle}));
        // The stores keep their contents across cases, so each case overwrites the account or
        // subscription and gets a newly built service.
        service_.reset();
    }
}

// Only an expiry that is readable and in the past blocks a connect; a future, empty or unparseable
// value lets it proceed.
TEST_F(VpnServiceTest, AFutureOrUnreadableExpiryDoesNotBlock) {
    for (const char* expiry : {"2099-01-01T00:00:00", "", "not a date"}) {
        SCOPED_TRACE(expiry);
        Json answer = quorv::testing::AccountApiServer::sampleAnswer();
        answer["expirationTime"] = expiry;
        storeAccount(QStringLiteral("alice"), QStringLiteral("pw"));
        storeSubscription(answer);
        // Reset so that each newly built service again becomes ready on the second poll.
        readinessQueries_ = 0;
        EXPECT_EQ(failureOf(service().connect()), QString());
        EXPECT_TRUE(service().isConnected());
        service_.reset();
    }
}

// The host's start error reaches the caller unchanged after being logged with its type. The
// service stays disconnected and the monitor never starts.
TEST_F(VpnServiceTest, AHostStartErrorReachesTheCallerUnchanged) {
    storeEverything();
    host_.fail("start_vpn", "PROCESS_START_FAILED",
               "Failed to start process with elevated privileges");
    VpnService& subject = service();
    LogCapture capture;
    try {
        run(subject.connect());
        FAIL() << "no error";
    } catch (const PlatformException& error) {
        EXPECT_EQ(error.code(), "PROCESS_START_FAILED");
        EXPECT_EQ(error.message(), "Failed to start process with elevated privileges");
    }
    const QStringList log = logMessages(capture.take());
    const auto started = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[VpnService] VPN启动过程中出现错误: "));
    });
    ASSERT_NE(started, log.end());
    EXPECT_TRUE(started->contains(QStringLiteral("PROCESS_START_FAILED")));
    EXPECT_TRUE(log.contains(QStringLiteral("  - 错误类型: PlatformException")));
    EXPECT_FALSE(subject.isConnected());
    EXPECT_FALSE(subject.healthMonitor().isRunning());
}

// When every one of the three polls finds the tunnel not ready, the captured sing-box output is
// logged and the host is asked to stop exactly once. That stop fails, and its failure is only
// logged. Connect then rejects with the generic start-failure message and the state rolls back.
TEST_F(VpnServiceTest, NeverReadyLogsTheOutputStopsAndFails) {
    storeEverything();
    host_.answer("get_vpn_readiness", readinessMap(true, false, false, false));
    host_.answer("get_vpn_error", EncodableValue("FATAL[0000] start service: timeout\n"));
    host_.fail("stop_vpn", "ODD", "stop failed");
    VpnService& subject = service();
    LogCapture capture;
    EXPECT_EQ(failureOf(subject.connect()),
              QStringLiteral("VPN服务启动失败，请检查配置或网络连接"));
    // The raw text is kept because the sing-box output spans several lines, which logMessages
    // would split apart.
    const QString text = capture.take();
    const QStringList log = logMessages(text);
    EXPECT_EQ(host_.count("get_vpn_readiness"), 3);
    EXPECT_EQ(host_.count("stop_vpn"), 1);
    EXPECT_TRUE(text.contains(
        QStringLiteral(" [VpnService] Windows VPN启动失败，sing-box输出:\nFATAL[0000] start "
                       "service: timeout\n\n")));
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[VpnService] 清理Windows VPN进程失败: "));
    }));
    EXPECT_TRUE(log.contains(QStringLiteral("[VpnService] VPN启动失败，状态回滚为断开")));
    EXPECT_FALSE(subject.isConnected());
    EXPECT_FALSE(subject.healthMonitor().isRunning());
}

TEST_F(VpnServiceTest, MissingDriverThatCannotBeInstalled) {
    storeEverything();
    host_.answer("check_tun_driver", EncodableValue(false));
    host_.fail("install_wintun_driver", "WINTUN_INSTALL_FAILED", "Failed to install WinTun driver");
    EXPECT_EQ(failureOf(service().connect()),
              QStringLiteral(
                  "系统不支持TUN功能，无法启动VPN。请确保运行在Windows 10/11上并具有管理员权限。"));
    EXPECT_EQ(host_.count("start_vpn"), 0);
}

// A second connect made while the first is running returns without error and without a second
// start. A connect made once connected only logs, and sends no notification.
TEST_F(VpnServiceTest, ConnectWhileConnectedOrBusyOnlyLogs) {
    storeEverything();
    VpnService& subject = service();
    // Two connects at once: the second one is ignored while the first runs.
    std::optional<QString> first;
    std::optional<QString> second;
    auto attempt = [](VpnService& s, std::optional<QString>& out) -> QCoro::Task<> {
        try {
            co_await s.connect();
            out = QString();
        } catch (const std::exception& error) {
            out = QString::fromUtf8(error.what());
        }
    };
    LogCapture capture;
    auto a = attempt(subject, first);
    auto b = attempt(subject, second);
    // waitUntil lets both coroutines run until each has recorded an outcome; an empty string means
    // the connect completed without throwing.
    ASSERT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(*first, QString());
    EXPECT_EQ(*second, QString());
    EXPECT_EQ(host_.count("start_vpn"), 1);
    EXPECT_TRUE(logMessages(capture.take())
                    .contains(QStringLiteral("[VpnService] VPN正在处理中，跳过连接请求")));

    LogCapture again;
    const auto before = seen_.size();
    run(subject.connect());
    EXPECT_TRUE(logMessages(again.take())
                    .contains(QStringLiteral("[VpnService] VPN已经连接，无需重复启动")));
    EXPECT_EQ(seen_.size(), before);
    EXPECT_EQ(host_.count("start_vpn"), 1);
}

// Disconnect calls stop_vpn and then checks status even when nothing is connected, and it never
// throws.
TEST_F(VpnServiceTest, DisconnectAlwaysAsksTheHostAndNeverRaises) {
    VpnService& subject = service();
    host_.calls.clear();
    LogCapture capture;
    run(subject.disconnect());
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"stop_vpn", "get_vpn_status"}));
    EXPECT_EQ(seen_, (std::vector<Seen>{{false, true, VpnAction::disconnecting},
                                        {false, false, VpnAction::idle}}));
    const QStringList log = logMessages(capture.take());
    EXPECT_TRUE(log.contains(QStringLiteral("[VpnService] VPN连接状态已更新为已断开")));
    EXPECT_EQ(log.last(), QStringLiteral("[VpnService] 断开操作完成"));

    // A failing stop is logged; the state keeps its value and returns to idle.
    storeEverything();
    run(subject.connect());
    host_.fail("stop_vpn", "ODD", "stop failed");
    LogCapture failing;
    // failureOf gives an empty string when the task completes without throwing.
    EXPECT_EQ(failureOf(subject.toggle()), QString());
    const QStringList failed = logMessages(failing.take());
    EXPECT_TRUE(failed.contains(QStringLiteral("[VpnService] 断开VPN失败:")));
    EXPECT_TRUE(failed.contains(QStringLiteral("  - 错误类型: PlatformException")));
    EXPECT_TRUE(subject.isConnected());
    EXPECT_EQ(subject.currentAction(), VpnAction::idle);
    EXPECT_FALSE(subject.isProcessing());
}

TEST_F(VpnServiceTest, ToggleConnectsThenDisconnects) {
    storeEverything();
    VpnService& subject = service();
    run(subject.toggle());
    EXPECT_TRUE(subject.isConnected());
    run(subject.toggle());
    EXPECT_FALSE(subject.isConnected());
    EXPECT_FALSE(subject.healthMonitor().isRunning());
    EXPECT_EQ(host_.count("stop_vpn"), 1);
}

// Because tunnelUp_ is set before the service is built, the status check at initialisation finds
// the tunnel up. The service starts connected and monitored without a connect call.
TEST_F(VpnServiceTest, ATunnelAlreadyUpAtStartIsConnectedAndMonitored) {
    tunnelUp_ = true;
    VpnService& subject = service();
    EXPECT_TRUE(subject.isConnected());
    EXPECT_FALSE(subject.isProcessing());
    EXPECT_TRUE(subject.healthMonitor().isRunning());
}

// A status of false seen by the health monitor counts as a lost tunnel. The sing-box output is
// logged, the host is stopped once more, the monitor stops, and the last notification is idle.
TEST_F(VpnServiceTest, TheMonitorDisconnectsALostTunnel) {
    storeEverything();
    VpnService& subject = service();
    run(subject.connect());
    // This fixed answer replaces the handler that reported tunnelUp_.
    host_.answer("get_vpn_status", EncodableValue(false));
    host_.answer("get_vpn_error", EncodableValue("panic: lost\n"));
    const int stopsBefore = host_.count("stop_vpn");
    LogCapture capture;
    ASSERT_TRUE(waitUntil([&] { return !subject.isConnected(); }));
    EXPECT_TRUE(capture.take().contains(
        QStringLiteral(" [VpnService] Windows VPN失去就绪状态，sing-box输出:\npanic: lost\n\n")));
    EXPECT_EQ(host_.count("stop_vpn"), stopsBefore + 1);
    EXPECT_FALSE(subject.healthMonitor().isRunning());
    EXPECT_EQ(seen_.back(), (Seen{false, false, VpnAction::idle}));
}

// Each loss increments connectionLosses and picks a message by the captured output. The
// service-lost text maps to its own message, and other output gets the sing-box-stopped message.
TEST_F(VpnServiceTest, ALostTunnelIsToldWithItsCause) {
    storeEverything();
    VpnService& subject = service();
    struct Case {
        const char* output;
        QString message;
    };
    const std::vector<Case> cases = {
        {"panic: lost\n", QStringLiteral("VPN连接已断开: sing-box 已停止运行")},
        {host::vpn_channel::service::kServiceLostText,
         QStringLiteral("VPN连接已断开: 后台服务已停止")},
    };
    int losses = 0;
    EXPECT_EQ(subject.connectionLosses(), losses);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output);
        host_.answer("get_vpn_error", EncodableValue(test.output));
        run(subject.connect());
        ASSERT_TRUE(subject.isConnected());
        // Dropping tunnelUp_ makes the monitor's next status query report false; the loop's next
        // connect starts it again.
        tunnelUp_ = false;
        ASSERT_TRUE(waitUntil([&] { return !subject.isConnected(); }));
        EXPECT_EQ(subject.connectionLosses(), ++losses);
        EXPECT_EQ(subject.connectionLostMessage(), test.message);
    }
    // The user's own disconnect is no loss.
    run(subject.connect());
    run(subject.disconnect());
    EXPECT_FALSE(subject.isConnected());
    EXPECT_EQ(subject.connectionLosses(), losses);
}

// When a store fails at initialisation, the failure is logged once, and every later connect
// rejects with that cause without contacting the host or staying in processing.
TEST_F(VpnServiceTest, AFailedInitialisationFailsEveryConnect) {
    // The co_return makes the lambda a coroutine, so the throw is stored in the task and raised
    // where the store is awaited.
    PreferencesOpener failing = []() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        throw AppError(QStringLiteral("store unavailable"));
        co_return std::shared_ptr<PreferencesStore>();
    };
    ApiSingboxService subscription(failing);
    LogCapture capture;
    // Built with default timings; no connect in this test gets far enough to poll.
    VpnService subject(*singbox_, subscription, *settings_, *process_);
    run(subject.initialized());
    const QStringList log = logMessages(capture.take());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[VpnService] VPN服务初始化失败"));
    }));
    // Repeated to show that the initialisation failure persists rather than being retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failureOf(subject.connect()),
                  QStringLiteral("VPN服务初始化失败: store unavailable"));
    }
    EXPECT_FALSE(subject.isProcessing());
    EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
}  // namespace quorv::app::testing
