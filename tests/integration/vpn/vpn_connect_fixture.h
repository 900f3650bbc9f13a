/*
 * Shared setup for the VPN integration tests. SetUp requires the private network namespace,
 * installs sing-box into a test folder, starts the account API server and builds the app's
 * configuration, info, account, API and sing-box configuration services over one preferences
 * store. The host runtime, a relay that records the method name of each call on the VPN channel,
 * and the VpnService are made lazily by runtime() and service(), so a test can change the folder
 * or the environment before they exist. TearDown drops these lazy parts in reverse order of
 * creation. waitUntil pumps the Qt event loop, so asynchronous work keeps moving while a test
 * polls.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/channel/qt_task_runner.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/stored_account.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/api_client.h"
#include "engine/method_codec.h"
#include "host/host_runtime.h"
#include "host/native_logger.h"
#include "tests/integration/private_network.h"
#include "tests/integration/vpn_host.h"
#include "tests/support/account_api/account_api_server.h"
#include "tests/unit/app/account/account_test_support.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::test {

using app::testing::run;

// Runs the event loop until the condition holds; false when it still does not after a long
// time, so that a fault fails the test instead of hanging it.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The default limit is 60 s. processEvents blocks for up to 10 ms waiting for events, so the
    // loop does not spin between checks.
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Passes every call between the application and the host on unchanged, as encoded bytes, and
// keeps the method names.
class RecordingRelay {
public:
    // The message is decoded only to read its method name. The bytes go on to the host as they
    // are, and the host's answer is handed back through the caller's reply. runner_ runs both
    // handlers on the Qt side.
    RecordingRelay(engine::BinaryMessenger& host)
        : runner_(std::make_shared<app::QtTaskRunner>(&context_)) {
        messenger_.setMessageHandler(
            app::VpnProcessService::kChannelName,
            [this, &host](std::vector<std::uint8_t> message, engine::BinaryReply reply) {
                // The name is recorded before the call is forwarded, so calls lists a call even
                // when the host never answers it.
                calls.push_back(engine::StandardMethodCodec::decodeMethodCall(message).method);
                host.send(
                    app::VpnProcessService::kChannelName, std::move(message),
                    [reply](std::vector<std::uint8_t> answer) { reply.send(std::move(answer)); },
                    runner_);
            },
            runner_);
    }
    // Unregisters the handler, which captures this, before the relay's members are destroyed.
    ~RecordingRelay() {
        messenger_.setMessageHandler(app::VpnProcessService::kChannelName, nullptr, runner_);
    }

    engine::BinaryMessenger& messenger() { return messenger_; }

    // This is public so that tests can clear it before an action and then inspect it afterwards.
    std::vector<std::string> calls;

private:
    // context_ is declared before runner_ because runner_ is built from &context_. Members are
    // initialised in declaration order.
    QObject context_;
    std::shared_ptr<app::QtTaskRunner> runner_;
    engine::BinaryMessenger messenger_;
};

// The application's services on a private folder, a host runtime on an install folder with the
// stand-in sing-box, and the stand-in account API.
class VpnConnectFixture : public ::testing::Test {
protected:
    // QUORV_REQUIRE_PRIVATE_NETWORK comes first, so a run outside the namespace stops before any
    // folder or server is touched.
    void SetUp() override {
        QUORV_REQUIRE_PRIVATE_NETWORK();
        logger_.Initialize();
        folder_.installSingBox();
        // Clears any configuration left behind, so a test that checks the file exists sees only
        // what its own connect wrote.
        std::filesystem::remove(folder_.configPath());
        // sing-box learns from this where to write its pid. pidFile() reads the same path, and
        // tests check that process with ReadPid.
        fake_.set("QUORV_FAKE_SINGBOX_PID_FILE", pidFile().string());
        ASSERT_TRUE(server_.listen());
        // This single store is handed to every service through opener(), so they all read and
        // write the same preferences.
        store_ = std::make_shared<app::PreferencesStore>(QString::fromStdString(
            (folder_.userDirectory() / "quorv_vasko" / "preferences.json").string()));
        settings_ = std::make_unique<app::AppConfigService>(opener());
        info_ = std::make_unique<app::AppInfoService>(opener());
        app::ApiClientOptions options;
        options.http.extraCaCertificates = server_.caCertificates();
        // The chain of dependencies: account reads settings and info, client reads account, and
        // subscription uses client.
        account_ = std::make_unique<app::StoredAccount>(*settings_, *info_);
        client_ =
            std::make_unique<app::ApiClient>(*account_, app::LoggerService::appLog(), options);
        subscription_ = std::make_unique<app::ApiSingboxService>(opener(), client_.get());
        // Each init is awaited to completion by run before the next one starts.
        run(settings_->init());
        run(info_->init());
        run(subscription_->init());
        run(info_->setImei(QStringLiteral("test-device")));
        run(info_->setChannel());
        run(info_->setSystemVersion(QStringLiteral("6.1.0")));
        run(info_->setPlatform(QStringLiteral("linux")));
        singbox_ = std::make_unique<app::SingboxConfigService>(
            installDirectory(),
            app::SingboxSectionBuilders::fromStores(*settings_, *subscription_));
    }

    // Destroys the parts in reverse order of creation: service_ uses process_, process_ uses the
    // relay's messenger, and the relay forwards to the runtime's messenger.
    void TearDown() override {
        service_.reset();
        process_.reset();
        relay_.reset();
        runtime_.reset();
    }

    // The lambda captures a copy of the shared pointer rather than this, so every open yields the
    // same store.
    app::PreferencesOpener opener() {
        auto shared = store_;
        return
            [shared]() -> QCoro::Task<std::shared_ptr<app::PreferencesStore>> { co_return shared; };
    }

    QString installDirectory() const { return QString::fromStdString(folder_.root().string()); }
    QString configPath() const { return installDirectory() + QStringLiteral("/data/config.json"); }
    // A file that cannot be opened records a test failure, and the function then returns whatever
    // readAll gives.
    std::string readConfig() const {
        QFile file(configPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }
    std::filesystem::path pidFile() const { return folder_.root() / "sing-box.pid"; }

    QString importString() const {
        return QStringLiteral("sdwan://") +
               QString::fromLatin1((QStringLiteral("alice:correct-horse#") + server_.baseUrl())
                                       .toUtf8()
                                       .toBase64());
    }

    // Runs a full import through ConfigImportService, the same path a user's import string takes,
    // and waits for it to finish.
    void importAccount() {
        app::ConfigImportService importer(*settings_, *subscription_, *client_, *singbox_);
        run(importer.importConfig(importString(), false));
    }

    // The short waits (300 ms stability, 1 s termination, 10 ms monitor polls) keep each test's
    // start and stop quick.
    host::HostRuntime& runtime() {
        if (!runtime_) {
            host::VpnManagerOptions options;
            options.installDirectory = folder_.root();
            options.stabilityWait = std::chrono::milliseconds(300);
            options.terminationWait = std::chrono::milliseconds(1000);
            options.monitorPollInterval = std::chrono::milliseconds(10);
            runtime_ = std::make_unique<host::HostRuntime>(options, logger_);
            // The relay sits between the process service and the host, so every call the app makes
            // to the host passes through relay_->calls.
            relay_ = std::make_unique<RecordingRelay>(runtime_->messenger());
            process_ = std::make_unique<app::VpnProcessService>(relay_->messenger());
        }
        return *runtime_;
    }

    app::VpnService& service() {
        if (!service_) {
            // process_ exists only once runtime() has run, and the VpnService needs it.
            runtime();
            app::VpnServiceTimings timings;
            timings.healthCheckInterval = std::chrono::milliseconds(300);
            timings.readinessPollInterval = std::chrono::milliseconds(200);
            // With a 200 ms poll interval and 10 attempts, readiness gets about 2 s before connect
            // fails. The "(10/10)" in the failure log comes from this.
            timings.readinessAttempts = 10;
            timings.pauseAfterStop = std::chrono::milliseconds(100);
            service_ = std::make_unique<app::VpnService>(*singbox_, *subscription_, *settings_,
                                                         *process_, timings);
            // Waits for the service to finish initializing, so a test sees its settled state, such
            // as adopting a tunnel that is already running.
            run(service_->initialized());
        }
        return *service_;
    }

    // The message the connect failed with; "" when it succeeded.
    QString connectFailure() { return app::testing::failureOf(service().connect()); }

    // folder_ is declared before logger_ and server_, and logger_'s lambdas read it whenever a
    // path is needed.
    InstallFolder folder_;
    FakeSingBoxEnvironment fake_;
    host::NativeLogger logger_{[this] { return folder_.userDirectory().string(); },
                               [this] { return folder_.root().string(); },
                               [] { return std::chrono::system_clock::now(); }};
    quorv::testing::AccountApiServer server_;
    std::shared_ptr<app::PreferencesStore> store_;
    std::unique_ptr<app::AppConfigService> settings_;
    std::unique_ptr<app::AppInfoService> info_;
    std::unique_ptr<app::StoredAccount> account_;
    std::unique_ptr<app::ApiClient> client_;
    std::unique_ptr<app::ApiSingboxService> subscription_;
    std::unique_ptr<app::SingboxConfigService> singbox_;
    // The lazily built parts are declared in dependency order, so the implicit destruction order
    // also runs in reverse.
    std::unique_ptr<host::HostRuntime> runtime_;
    std::unique_ptr<RecordingRelay> relay_;
    std::unique_ptr<app::VpnProcessService> process_;
    std::unique_ptr<app::VpnService> service_;
};

}  // namespace quorv::test
