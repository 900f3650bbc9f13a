#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "app/platform/data_protection.h"
#include "app/services/user_preferences.h"
#include "app/utils/preferences_store.h"

namespace quorv::app {

// The user's basic settings in the preferences store: account, API base URL, IPv6 switch and
// how sing-box downloads remote rule sets. The password is stored only in protected form.
class AppConfigService {
public:
    struct Settings {
        QString defaultApiUrl;  // build-time default account API base URL
        QString legacyApiHost;  // host an earlier release used for the account API
        static Settings fromBuild();
    };

    struct SaveConfigArgs {
        QString username;
        QString password;
        bool enableIpv6 = false;
        std::optional<QString> apiUrl;
        std::optional<QString> ruleDownloadDetour;
    };

    // Without a protection the one of this operating system is made in the store's folder.
    explicit AppConfigService(PreferencesOpener opener = defaultPreferencesOpener(),
                              std::shared_ptr<platform::DataProtection> protection = nullptr,
                              Settings settings = Settings::fromBuild());

    static AppConfigService& instance();

    QCoro::Task<> init();
    // Stores every passed value with one write of the preferences file, then logs what it reads
    // back. Fails with AppError when the password cannot be protected and with
    // PreferencesWriteError when the file cannot be written; either way nothing is stored.
    QCoro::Task<> saveConfig(SaveConfigArgs args);

    QCoro::Task<> setUsername(QString value);
    QCoro::Task<> setPassword(QString value);
    QCoro::Task<> setEnableIpv6(bool value);
    QCoro::Task<> setApiUrl(QString value);
    QCoro::Task<> setRuleDownloadDetour(QString value);

    QString username() const;
    QString password() const;
    bool enableIpv6() const;
    QString apiUrl() const;
    QString ruleDownloadDetour() const;
    bool isConfigComplete() const;

    const Settings& settings() const { return settings_; }

private:
    QCoro::Task<> _migrateLegacyApiUrl();
    QCoro::Task<> _writeAll(const SaveConfigArgs& args);
    // Throws AppError when the password cannot be protected.
    QString _protect(const QString& password) const;
    void _logVerification() const;

    PreferencesOpener opener_;
    std::shared_ptr<platform::DataProtection> protection_;
    Settings settings_;
    std::shared_ptr<PreferencesStore> store_;
};

}  // namespace quorv::app
