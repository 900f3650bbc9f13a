/*
 * Gives UI tests a full set of app services on one private preferences store, talking to a
 * ScriptedHost instead of a real host process. ScriptedHost serves named method channels on its
 * own messenger, records each incoming call as "channel.method" and answers it with the handler
 * registered for that pair, or with notImplemented. UiFixture builds the services on that host. It
 * makes the VPN service only when vpn() is first called, so answers scripted before that call are
 * the ones its start-up sees. services() hands the UI callbacks that reach the fixture's
 * replaceable std::function members through this, so a test may still swap them after the bundle
 * is made.
 */
#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/channel/qt_task_runner.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/device_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/ui/app_page_view_model.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {

// Runs the event loop for a while, for checks that something does not happen.
inline void spin(std::chrono::milliseconds time) {
    // Each pass handles events for at most 5 ms before the deadline is checked again, so the wait
    // ends close to the requested time.
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// A host on a private messenger: serves the channels a test scripts, on the test's thread.
class ScriptedHost {
public:
    using Handler =
        std::function<void(const engine::MethodCall&, std::unique_ptr<engine::MethodResult>)>;

    // context_ is declared before runner_, so it is already constructed when the runner is given
    // its address.
    ScriptedHost() : runner_(std::make_shared<QtTaskRunner>(&context_)) {}
    // Every served channel's handler captures this; the destructor detaches them all before
    // channels_ and handlers_ are destroyed.
    ~ScriptedHost() {
        for (auto& channel : channels_) {
            channel.second->setMethodCallHandler(nullptr);
        }
    }

    engine::BinaryMessenger& messenger() { return messenger_; }

    // Registering the same channel and method again replaces the earlier handler, because the map
    // entry is assigned.
    void on(const std::string& channel, const std::string& method, Handler handler) {
        handlers_[{channel, method}] = std::move(handler);
        // A channel is created once per name; later methods on the same channel only add map
        // entries, which the one lambda looks up per call.
        if (channels_.count(channel) == 0) {
            auto served = std::make_unique<engine::MethodChannel>(messenger_, channel, runner_);
            served->setMethodCallHandler(
                [this, channel](const engine::MethodCall& call,
                                std::unique_ptr<engine::MethodResult> result) {
                    // The call is recorded before the lookup, so methods nobody scripted still
                    // show up in calls.
                    calls.push_back(channel + "." + call.method);
                    const auto found = handlers_.find({channel, call.method});
                    if (found == handlers_.end()) {
                        result->notImplemented();
                        return;
                    }
                    // The handler receives ownership of the result, so it may answer at once,
                    // later, or not at all.
                    found->second(call, std::move(result));
                });
            channels_[channel] = std::move(served);
        }
    }
    // Always scripts the morvik/vpn_process channel; the value is copied into the handler, so
    // every later call of that method gets the same answer until it is scripted again.
    void answer(const std::string& method, engine::EncodableValue value) {
        on("morvik/vpn_process", method,
           [value](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
               result->success(value);
           });
    }
    // Counts exact entries of the "channel.method" form, e.g. "morvik/vpn_process.get_vpn_status".
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    std::vector<std::string> calls;

private:
    QObject context_;
    // messenger_ is declared before channels_, so the channels built on it are destroyed before
    // it.
    engine::BinaryMessenger messenger_;
    std::shared_ptr<QtTaskRunner> runner_;
    std::map<std::string, std::unique_ptr<engine::MethodChannel>> channels_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
};

// The services of one test on a private preferences file and a scripted host. The VPN service
// is made on first use, so that a test scripts the host's answers first.
class UiFixture : public StoreFixture {
protected:
    // Members are built in declaration order: host before process, which takes its messenger, and
    // appConfig and apiSingbox before singboxConfig, which reads them.
    UiFixture()
        : appConfig(opener()),
          apiSingbox(opener()),
          appInfo(opener()),
          device([this] {
              // Counted on every device query, so a test can tell whether the device info was
              // asked for and how often.
              ++deviceQueries;
              return std::vector<std::string>{"host", "user", "8192"};
          }),
          singboxConfig(folder(), SingboxSectionBuilders::fromStores(appConfig, apiSingbox)),
          process(host.messenger()) {}

    VpnService& vpn() {
        // Built on the first call only; every later call returns the same service.
        if (!vpn_) {
            VpnServiceTimings timings;
            // Short intervals and few readiness attempts keep VPN scenes within milliseconds of
            // event-loop time.
            timings.healthCheckInterval = std::chrono::milliseconds(50);
            timings.readinessPollInterval = std::chrono::milliseconds(10);
            timings.readinessAttempts = 3;
            timings.pauseAfterStop = std::chrono::milliseconds(1);
            vpn_ = std::make_unique<VpnService>(singboxConfig, apiSingbox, appConfig, process,
                                                timings);
        }
        return *vpn_;
    }

    // A VPN service that has finished its start-up with the host's reported state.
    VpnService& readyVpn(bool connected) {
        // Scripted before vpn() is called, so the service's own start-up status query already gets
        // this answer.
        host.answer("get_vpn_status", engine::EncodableValue(connected));
        VpnService& service = vpn();
        // Returns only once the service's initialized() task has completed.
        run(service.initialized());
        return service;
    }

    // Saves fixed credentials first, then initialises the sing-box API store and sets its
    // expiration; the default is an empty expiration.
    void storeAccount(const QString& expiration = {}) {
        AppConfigService::SaveConfigArgs args;
        args.username = QStringLiteral("alice");
        args.password = QStringLiteral("secret-8");
        run(appConfig.saveConfig(args));
        run(apiSingbox.init());
        run(apiSingbox.setExpirationTime(expiration));
    }

    UiServices services() {
        UiServices result;
        // Passed as a callback, so the VPN service is made only when the UI first asks for it.
        result.vpn = [this]() -> VpnService& { return vpn(); };
        result.appConfig = &appConfig;
        result.apiSingbox = &apiSingbox;
        result.appInfo = &appInfo;
        result.device = &device;
        // These lambdas call the fixture members through this at call time, so a test that
        // reassigns readTraffic or the others after services() still changes what the UI gets.
        result.readTraffic = [this] { return readTraffic(); };
        result.requestUserInfo = [this] { return requestUserInfo(); };
        result.messenger = &host.messenger();
        result.trafficPollInterval = std::chrono::milliseconds(40);
        result.singboxConfig = &singboxConfig;
        result.fetchAccount = [this](QString username, QString password) {
            return fetchAccount(std::move(username), std::move(password));
        };
        result.importConfig = [this](QString text, bool enableIpv6) {
            return importConfig(std::move(text), enableIpv6);
        };
        // The web-view check below finds no web view, refuses every URL and ignores copied text.
        result.settingsCloseDelay = std::chrono::milliseconds(20);
        // Scenes never reach a real web view: the check says there is none.
        result.detectWebView.sites = {QStringLiteral("https://whoer.test"),
                                      QStringLiteral("https://ipinfo.test"),
                                      QStringLiteral("https://ping0.test")};
        result.detectWebView.isWebViewAvailable = []() -> QCoro::Task<bool> { co_return false; };
        result.detectWebView.copyText = [](const QString&) {};
        result.detectWebView.canOpenUrl = [](const QUrl&) { return false; };
        result.detectWebView.openUrl = [](const QUrl&) { return false; };
        return result;
    }

    std::function<QCoro::Task<std::optional<TrafficData>>()> readTraffic =
        []() -> QCoro::Task<std::optional<TrafficData>> { co_return std::nullopt; };
    std::function<QCoro::Task<>()> requestUserInfo = []() -> QCoro::Task<> { co_return; };
    // The settings page's account check: an account that expires at the end of 2031.
    std::function<QCoro::Task<Json>(QString, QString)> fetchAccount =
        [](QString, QString) -> QCoro::Task<Json> {
        co_return Json{{"expirationTime", "2031-12-31T00:00:00"}, {"userId", "u-1"}};
    };
    // The co_return makes this lambda a coroutine, so the exception is carried by the task and
    // surfaces where the task is awaited, not at the call.
    std::function<QCoro::Task<ConfigImportData>(QString, bool)> importConfig =
        [](QString, bool) -> QCoro::Task<ConfigImportData> {
        throw ConfigImportException(QStringLiteral("导入字符串格式错误"));
        co_return ConfigImportData{};
    };

    // Declared before the services, so it exists when process takes its messenger and is destroyed
    // after them.
    ScriptedHost host;
    int deviceQueries = 0;
    AppConfigService appConfig;
    ApiSingboxService apiSingbox;
    AppInfoService appInfo;
    DeviceService device;
    SingboxConfigService singboxConfig;
    VpnProcessService process;
    std::unique_ptr<VpnService> vpn_;
};

}  // namespace quorv::app::testing
