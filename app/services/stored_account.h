#pragma once

#include "app/utils/api_client.h"

namespace quorv::app {

class AppConfigService;
class AppInfoService;

// The account API's view of the stored settings and the device identity.
class StoredAccount final : public ApiAccountSource {
public:
    StoredAccount(AppConfigService& appConfig, AppInfoService& appInfo);

    QCoro::Task<> ready() override;
    QString username() const override;
    QString password() const override;
    QString apiUrl() const override;
    QCoro::Task<Json> commonHeader() override;

private:
    AppConfigService& appConfig_;
    AppInfoService& appInfo_;
};

// The process's account API client, over the process's settings, identity and log.
ApiClient& defaultApiClient();

}  // namespace quorv::app
