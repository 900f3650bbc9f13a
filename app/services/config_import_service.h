#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "app/models/api_singbox_config_model.h"
#include "app/utils/errors.h"

namespace quorv::app {

class ApiClient;
class ApiSingboxService;
class AppConfigService;
class SingboxConfigService;

struct ConfigImportData {
    QString username;
    QString password;
    QString apiUrl;
    bool operator==(const ConfigImportData&) const = default;
};

// An import failure whose message the settings page shows unchanged.
class ConfigImportException : public AppError {
public:
    using AppError::AppError;
};

// Imports an account from "sdwan://" + Base64("username:password#apiURL"): fetches and checks
// the subscription first, then replaces the stored settings and subscription, putting the
// previous ones back when storing fails.
class ConfigImportService {
public:
    static constexpr const char* kPrefix = "sdwan://";

    ConfigImportService();
    ConfigImportService(AppConfigService& appConfig, ApiSingboxService& apiSingbox,
                        ApiClient& apiClient, SingboxConfigService& singboxConfig);

    ConfigImportData parse(const QString& text) const;
    void validateConfig(const ApiSingboxConfigModel& model) const;
    QCoro::Task<ConfigImportData> importConfig(QString text, bool enableIpv6);

private:
    AppConfigService& appConfig_;
    ApiSingboxService& apiSingbox_;
    ApiClient& apiClient_;
    SingboxConfigService& singboxConfig_;
};

}  // namespace quorv::app
