#pragma once

#include <memory>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/app_info_service.h"
#include "app/services/logger_service.h"
#include "app/services/stored_account.h"
#include "app/utils/api_client.h"
#include "tests/support/account_api/account_api_server.h"
#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {

// The real services on a private store, talking to the stand-in account API over HTTPS.
class AccountApiFixture : public StoreFixture {
protected:
    void SetUp() override { ASSERT_TRUE(server_.listen()); }

    ApiClientOptions trustingOptions() const {
        ApiClientOptions options;
        options.http.extraCaCertificates = server_.caCertificates();
        options.http.timeout = std::chrono::milliseconds(2000);
        return options;
    }

    AppConfigService& config() {
        if (!config_) {
            config_ = std::make_unique<AppConfigService>(opener());
        }
        return *config_;
    }
    AppInfoService& info() {
        if (!info_) {
            info_ = std::make_unique<AppInfoService>(opener());
            // init runs once, when the service is first made.
            run(info_->init());
        }
        return *info_;
    }
    StoredAccount& account() {
        if (!account_) {
            account_ = std::make_unique<StoredAccount>(config(), info());
        }
        return *account_;
    }
    ApiClient& client() {
        if (!client_) {
            client_ =
                std::make_unique<ApiClient>(account(), LoggerService::appLog(), trustingOptions());
        }
        return *client_;
    }
    ApiSingboxService& subscription() {
        if (!subscription_) {
            subscription_ = std::make_unique<ApiSingboxService>(opener(), &client());
        }
        return *subscription_;
    }
    void storeAccount(const QString& username, const QString& password) {
        run(config().saveConfig({username, password, false, server_.baseUrl(), std::nullopt}));
    }

    quorv::testing::AccountApiServer server_;
    std::unique_ptr<AppConfigService> config_;
    std::unique_ptr<AppInfoService> info_;
    std::unique_ptr<StoredAccount> account_;
    std::unique_ptr<ApiClient> client_;
    std::unique_ptr<ApiSingboxService> subscription_;
};

}  // namespace quorv::app::testing
