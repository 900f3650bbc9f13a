/*
 * Adapts stored settings and device identity to the account API. Credential reads forward to
 * AppConfigService, and the common header is built from AppInfoService's description.
 */
#include "app/services/stored_account.h"

#include "app/dao/common_dao.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/logger_service.h"

namespace quorv::app {

StoredAccount::StoredAccount(AppConfigService& appConfig, AppInfoService& appInfo)
    : appConfig_(appConfig), appInfo_(appInfo) {}

QCoro::Task<> StoredAccount::ready() {
    return appConfig_.init();
}

QString StoredAccount::username() const {
    return appConfig_.username();
}

QString StoredAccount::password() const {
    return appConfig_.password();
}

QString StoredAccount::apiUrl() const {
    return appConfig_.apiUrl();
}

QCoro::Task<Json> StoredAccount::commonHeader() {
    return common_dao::buildCommonInfo(appInfo_.description());
}

ApiClient& defaultApiClient() {
    // Both statics are built on the first call. The account is declared first, so it outlives the
    // client that refers to it.
    static StoredAccount account(AppConfigService::instance(), AppInfoService::instance());
    static ApiClient client(account, LoggerService::appLog());
    return client;
}

}  // namespace quorv::app
