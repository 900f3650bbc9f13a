/*
 * Runs the import, login, refresh and show commands against the application's own services and
 * per-user stores. Each command checks its arguments first and returns kExitUsage before any store
 * is opened. It then builds an AccountContext with makeContext and awaits initServices before the
 * first account call, so the stores are opened and the device identity recorded as the application
 * does at start. Results go out through printOut and errors through printErr. Any exception ends
 * the command with kExitFailure, and the context's objects last only as long as the command.
 */
#include <QFile>
#include <QSslCertificate>

#include <memory>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/config_import_service.h"
#include "app/services/device_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/stored_account.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"
#include "tools/quorvctl/command.h"

namespace quorv::ctl {
namespace {

using app::ApiClient;
using app::ApiSingboxService;
using app::AppConfigService;
using app::AppInfoService;
using app::LoggerService;
using app::StoredAccount;

// Only for tests: a PEM file of certificate authorities trusted in addition to the system's.
// It never turns a check off.
constexpr const char* kTestCaFileVariable = "QUORV_TEST_CA_FILE";

// The application's services on the real per-user store; the account API client may trust
// the test authority above.
struct AccountContext {
    // Declared in the order makeContext fills them; members are destroyed in reverse, so
    // subscription goes before client and client before account.
    std::unique_ptr<StoredAccount> account;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<ApiSingboxService> subscription;
};

// Throws AppError when the variable names a file that yields no PEM certificate, so a wrong path
// fails the command instead of quietly trusting only the system authorities.
std::unique_ptr<AccountContext> makeContext() {
    app::ApiClientOptions options;
    const QString caFile = qEnvironmentVariable(kTestCaFileVariable);
    // An unset or empty variable leaves the options at their defaults.
    if (!caFile.isEmpty()) {
        options.http.extraCaCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (options.http.extraCaCertificates.isEmpty()) {
            throw app::AppError(QStringLiteral("无法读取证书文件: ") + caFile);
        }
    }
    auto context = std::make_unique<AccountContext>();
    context->account =
        std::make_unique<StoredAccount>(AppConfigService::instance(), AppInfoService::instance());
    context->client =
        std::make_unique<ApiClient>(*context->account, LoggerService::appLog(), options);
    context->subscription =
        std::make_unique<ApiSingboxService>(app::defaultPreferencesOpener(), context->client.get());
    return context;
}

// What the application does at start before any account call: open the stores and record
// the client's identity once.
QCoro::Task<> initServices(AccountContext& context) {
    // Each store's init is awaited before the next starts, config first, then the subscription,
    // then the app info.
    co_await AppConfigService::instance().init();
    co_await context.subscription->init();
    AppInfoService& info = AppInfoService::instance();
    co_await info.init();
    // Device queries run only while any of the three identity values is empty; if a stored id
    // exists but the platform is empty, all four setters run again.
    if (!info.imei().isEmpty() && !info.systemVersion().isEmpty() && !info.platform().isEmpty()) {
        co_return;
    }
    app::DeviceService& device = app::DeviceService::instance();
    const QString platform = co_await device.getPlatform();
    const QString systemVersion = co_await device.getSystemVersion();
    const QString deviceId = co_await device.getDeviceId();
    co_await info.setImei(deviceId);
    co_await info.setChannel();
    co_await info.setSystemVersion(systemVersion);
    co_await info.setPlatform(platform);
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// Every "--ipv6" is stripped wherever it stands, so ["--ipv6", "abc"] gives ipv6 true and the
// argument "abc"; any other argument starting with "--" is a usage error.
QCoro::Task<int> runImport(QStringList args) {
    const bool ipv6 = args.removeAll(QStringLiteral("--ipv6")) > 0;
    if (args.size() != 1 || args[0].startsWith(QStringLiteral("--"))) {
        co_return kExitUsage;
    }
    try {
        auto context = makeContext();
        co_await initServices(*context);
        app::ConfigImportService importer(AppConfigService::instance(), *context->subscription,
                                          *context->client, app::SingboxConfigService::instance());
        const app::ConfigImportData data = co_await importer.importConfig(args[0], ipv6);
        printOut(QStringLiteral("导入成功"));
        printOut(QStringLiteral("用户名: ") + data.username);
        printOut(QStringLiteral("API地址: ") + data.apiUrl);
        co_return kExitOk;
    } catch (const app::ConfigImportException& error) {
        printErr(error.message());
    } catch (const std::exception& error) {
        printErr(QStringLiteral("导入失败: ") + app::errorText(error));
    }
    co_return kExitFailure;
}

// The detour value is the argument after the flag; args.value gives an empty string past the end,
// which fails the check. For example, ["u", "p", "--rule-download-detour", "proxy"] leaves ["u",
// "p"] with detour "proxy". Only the first such flag is removed, so a second one makes the count
// differ from 2.
QCoro::Task<int> runLogin(QStringList args) {
    const bool ipv6 = args.removeAll(QStringLiteral("--ipv6")) > 0;
    std::optional<QString> detour;
    const qsizetype detourFlag = args.indexOf(QStringLiteral("--rule-download-detour"));
    if (detourFlag >= 0) {
        detour = args.value(detourFlag + 1);
        if (*detour != QLatin1String("direct") && *detour != QLatin1String("proxy")) {
            co_return kExitUsage;
        }
        // Removes both the flag and its value.
        args.remove(detourFlag, 2);
    }
    if (args.size() != 2) {
        co_return kExitUsage;
    }
    // Like the settings page: both trimmed, and both required.
    const QString username = args[0].trimmed();
    const QString password = args[1].trimmed();
    if (username.isEmpty() || password.isEmpty()) {
        printErr(username.isEmpty() ? QStringLiteral("请输入用户名")
                                    : QStringLiteral("请输入密码"));
        co_return kExitFailure;
    }
    try {
        auto context = makeContext();
        co_await initServices(*context);
        AppConfigService& config = AppConfigService::instance();
        // Fetch first: a refused account stores nothing.
        ApiClient::UserInfoArgs request{std::nullopt, password, username};
        // requestUserInfo throws on a refused account, so the saves below never run.
        const app::Json answer = co_await context->client->requestUserInfo(std::move(request));
        app::ApiSingboxConfigModel model = app::ApiSingboxConfigModel::fromJson(answer);
        AppConfigService::SaveConfigArgs settings{username, password, ipv6, std::nullopt,
                                                  detour.value_or(config.ruleDownloadDetour())};
        co_await config.saveConfig(std::move(settings));
        // Runs again only after the new credentials are saved and before the fetched model is
        // stored.
        co_await context->subscription->init();
        co_await context->subscription->saveSingboxConfig(std::move(model));
        app::SingboxConfigService::instance().clearCache();
        printOut(QStringLiteral("设置保存成功"));
        co_return kExitOk;
    } catch (const std::exception& error) {
        printErr(QStringLiteral("保存设置失败: ") + app::errorText(error));
    }
    co_return kExitFailure;
}

// Takes no arguments; on failure it prints a fixed network hint and then the error text, as two
// lines.
QCoro::Task<int> runRefresh(QStringList args) {
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    try {
        auto context = makeContext();
        co_await initServices(*context);
        co_await context->subscription->requestUserInfo();
        printOut(QStringLiteral("用户信息已更新"));
        printOut(QStringLiteral("过期时间: ") + context->subscription->expirationTime());
        co_return kExitOk;
    } catch (const std::exception& error) {
        printErr(QStringLiteral("获取用户信息失败，请检查网络连接"));
        printErr(app::errorText(error));
    }
    co_return kExitFailure;
}

// Only the password's length is printed, never its text: "secret" shows 6.
QCoro::Task<int> runShow(QStringList args) {
    if (!args.isEmpty()) {
        co_return kExitUsage;
    }
    try {
        auto context = makeContext();
        co_await initServices(*context);
        const AppConfigService& config = AppConfigService::instance();
        const ApiSingboxService& subscription = *context->subscription;
        const QString password = config.password();
        printOut(QStringLiteral("用户名: ") + config.username());
        printOut(QStringLiteral("密码: ") +
                 (password.isEmpty() ? QStringLiteral("未保存")
                                     : QStringLiteral("已保存(%1位)").arg(password.size())));
        printOut(QStringLiteral("API地址: ") + config.apiUrl());
        printOut(QStringLiteral("IPv6: ") + boolText(config.enableIpv6()));
        printOut(QStringLiteral("规则下载: ") + config.ruleDownloadDetour());
        printOut(QStringLiteral("用户ID: ") + subscription.userId());
        const QString expiry = subscription.expirationTime();
        printOut(QStringLiteral("过期时间: ") + expiry +
                 (subscription.isConfigExpired() ? QStringLiteral(" (已过期)") : QString()));
        printOut(QStringLiteral("服务器数量: ") + QString::number(subscription.servers().size()));
        const app::RulesModel rules = subscription.rules();
        // An unset rule list counts as 0.
        const auto count = [](const auto& list) { return list ? qsizetype(list->size()) : 0; };
        printOut(QStringLiteral("规则集数量: 直连 %1, 代理 %2, 封锁 %3")
                     .arg(count(rules.direct))
                     .arg(count(rules.proxy))
                     .arg(count(rules.block)));
        co_return kExitOk;
    } catch (const std::exception& error) {
        printErr(QStringLiteral("读取配置失败: ") + app::errorText(error));
    }
    co_return kExitFailure;
}

}  // namespace quorv::ctl
