/*
 * Turns an import string into account settings and a subscription. parse checks and splits the
 * string, the account API is asked for the subscription with those credentials, and validateConfig
 * rejects an unusable answer, all before anything is written. Then the settings are saved and the
 * subscription replaced. If either write fails, both are put back from a snapshot taken just
 * before, and the original error is rethrown. Only after a successful import is the sing-box
 * config cache cleared.
 */
#include "app/services/config_import_service.h"

#include <QStringDecoder>
#include <QStringList>

#include <cstring>

#include "app/platform/base64.h"
#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/services/stored_account.h"
#include "app/utils/api_client.h"
#include "app/utils/await_all.h"

namespace quorv::app {
namespace {

// Strict UTF-8: a decoder that replaced bad sequences would import a different password.
std::optional<QString> strictUtf8(const std::string& bytes) {
    // Stateless means nothing is carried over from an earlier call; hasError then reports any
    // invalid sequence in the whole input, and such input yields nullopt.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

ConfigImportService::ConfigImportService()
    : ConfigImportService(AppConfigService::instance(), ApiSingboxService::instance(),
                          defaultApiClient(), SingboxConfigService::instance()) {}

ConfigImportService::ConfigImportService(AppConfigService& appConfig, ApiSingboxService& apiSingbox,
                                         ApiClient& apiClient, SingboxConfigService& singboxConfig)
    : appConfig_(appConfig),
      apiSingbox_(apiSingbox),
      apiClient_(apiClient),
      singboxConfig_(singboxConfig) {}

ConfigImportData ConfigImportService::parse(const QString& input) const {
    const QString text = input.trimmed();
    if (text.isEmpty()) {
        throw ConfigImportException(QStringLiteral("请输入导入字符串"));
    }
    if (!text.startsWith(QLatin1String(kPrefix))) {
        throw ConfigImportException(QStringLiteral("导入格式错误，应以 sdwan:// 开头"));
    }
    // Only the part after the prefix is Base64-decoded. A Base64 failure and invalid UTF-8 give
    // the same message.
    const std::string encoded = text.mid(qsizetype(std::strlen(kPrefix))).toStdString();
    const auto bytes = platform::base64Decode(encoded);
    const auto decoded = bytes ? strictUtf8(*bytes) : std::nullopt;
    if (!decoded) {
        throw ConfigImportException(QStringLiteral("导入字符串无法解析"));
    }
    const QStringList pieces = decoded->split(QLatin1Char('#'));
    if (pieces.size() != 2) {
        throw ConfigImportException(
            QStringLiteral("导入格式错误，应为 username:password#apiURL 格式"));
    }
    const QStringList account = pieces[0].split(QLatin1Char(':'));
    if (account.size() != 2) {
        throw ConfigImportException(
            QStringLiteral("导入格式错误，用户名和密码应为 username:password 格式"));
    }
    ConfigImportData data{account[0], account[1], pieces[1]};
    if (data.username.isEmpty() || data.password.isEmpty() || data.apiUrl.isEmpty()) {
        throw ConfigImportException(QStringLiteral("导入数据不完整"));
    }
    if (!data.apiUrl.startsWith(QLatin1String("http://")) &&
        !data.apiUrl.startsWith(QLatin1String("https://"))) {
        data.apiUrl.prepend(QStringLiteral("https://"));
    }
    return data;
}

void ConfigImportService::validateConfig(const ApiSingboxConfigModel& model) const {
    // A subscription needs a non-empty user id and at least one server; any other member may be
    // missing.
    if (!model.userId || model.userId->empty() || !model.servers || model.servers->empty()) {
        throw ConfigImportException(QStringLiteral("导入配置不完整"));
    }
}

QCoro::Task<ConfigImportData> ConfigImportService::importConfig(QString text, bool enableIpv6) {
    const ConfigImportData data = parse(text);
    LoggerService::i(QStringLiteral("[ConfigImportService] 导入字符串解析成功"));

    // Arguments are built before the await: g++ 12 mishandles brace-initialised temporaries
    // inside a co_await expression.
    ApiClient::UserInfoArgs request{data.apiUrl, data.password, data.username};
    // The network request and the validation come before any write, so a bad string, a failed
    // request or an incomplete answer leaves both stores untouched.
    const Json answer = co_await apiClient_.requestUserInfo(std::move(request));
    const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(answer);
    validateConfig(model);

    // Both services are opened before the snapshot so that the previous values come from the
    // stores and not from the getters' defaults.
    co_await appConfig_.init();
    co_await apiSingbox_.init();

    const QString previousUsername = appConfig_.username();
    const QString previousPassword = appConfig_.password();
    const QString previousApiUrl = appConfig_.apiUrl();
    const bool previousIpv6 = appConfig_.enableIpv6();
    const ApiSingboxService::ApiInfo previousApiInfo = apiSingbox_.getApiInfo();

    // The error is kept rather than handled inside the catch, because the rollback needs co_await,
    // which a handler cannot contain.
    std::exception_ptr storeError;
    try {
        AppConfigService::SaveConfigArgs imported{data.username, data.password, enableIpv6,
                                                  data.apiUrl, std::nullopt};
        co_await appConfig_.saveConfig(std::move(imported));
        co_await apiSingbox_.replaceSingboxConfig(model);
    } catch (...) {
        storeError = std::current_exception();
    }
    if (storeError) {
        try {
            std::vector<QCoro::Task<>> rollback;
            // Both restores are started and then awaited together. A rollback failure is only
            // logged, so the caller always sees the import error and not the rollback error.
            rollback.push_back(appConfig_.saveConfig(AppConfigService::SaveConfigArgs{
                previousUsername, previousPassword, previousIpv6, previousApiUrl, std::nullopt}));
            rollback.push_back(apiSingbox_.restoreApiInfo(previousApiInfo));
            co_await awaitAll(std::move(rollback));
        } catch (const std::exception& rollbackError) {
            LoggerService::e(QStringLiteral("[ConfigImportService] 导入失败后回滚配置失败"),
                             rollbackError);
        }
        std::rethrow_exception(storeError);
    }

    // Cleared only after success, so the next sing-box config is built from the new subscription.
    singboxConfig_.clearCache();
    co_return data;
}

}  // namespace quorv::app
