#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"
#include "app/services/config_import_service.h"

namespace quorv::app {

class ApiSingboxService;
class AppConfigService;
class SingboxConfigService;

// The version and build number of this build, as the package describes them.
struct PackageInfo {
    QString version;
    QString buildNumber;
    static PackageInfo current();
};

// What the settings page needs from the rest of the application.
struct SettingsDeps {
    AppConfigService& appConfig;
    ApiSingboxService& apiSingbox;
    SingboxConfigService& singboxConfig;
    // The account with these credentials (the API address comes from the stored settings);
    // throws when the request fails.
    std::function<QCoro::Task<Json>(QString username, QString password)> requestUserInfo;
    std::function<QCoro::Task<ConfigImportData>(QString text, bool enableIpv6)> importConfig;
    // May throw when the package information cannot be read.
    std::function<PackageInfo()> packageInfo = &PackageInfo::current;
    std::chrono::milliseconds closeDelay{500};
};

// The settings page: the account and network options, saved only after the account API accepts
// the credentials; the one-string import; the version line whose fifth tap opens the log viewer.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString importText READ importText WRITE setImportText NOTIFY fieldsChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(bool showPassword READ showPassword WRITE setShowPassword NOTIFY changed)
    Q_PROPERTY(bool enableIpv6 READ enableIpv6 WRITE setEnableIpv6 NOTIFY changed)
    Q_PROPERTY(QString ruleDownloadDetour READ ruleDownloadDetour WRITE setRuleDownloadDetour NOTIFY
                   changed)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY changed)
    Q_PROPERTY(bool progressDialogVisible READ progressDialogVisible NOTIFY changed)
    Q_PROPERTY(int versionTapCount READ versionTapCount NOTIFY changed)

public:
    static constexpr int kVersionTapsForLogViewer = 5;

    explicit SettingsViewModel(SettingsDeps deps, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    const QString& username() const { return username_; }
    const QString& password() const { return password_; }
    const QString& importText() const { return importText_; }
    const QString& usernameError() const { return usernameError_; }
    const QString& passwordError() const { return passwordError_; }
    bool showPassword() const { return showPassword_; }
    bool enableIpv6() const { return enableIpv6_; }
    const QString& ruleDownloadDetour() const { return ruleDownloadDetour_; }
    const QString& appVersion() const { return appVersion_; }
    bool isLoading() const { return isLoading_; }
    bool isImporting() const { return isImporting_; }
    bool progressDialogVisible() const { return progressDialogVisible_; }
    int versionTapCount() const { return versionTapCount_; }
    bool isOnScreen() const { return onScreen_; }

    void setUsername(const QString& value);
    void setPassword(const QString& value);
    void setImportText(const QString& value);
    void setShowPassword(bool value);
    void setEnableIpv6(bool value);
    void setRuleDownloadDetour(const QString& value);

    Q_INVOKABLE void save();
    Q_INVOKABLE void tapVersion();
    // "一键导入": clears the import field and asks for the import dialog.
    Q_INVOKABLE void showImportDialog();
    // The import dialog with a link the client was started with, for the user to confirm; once
    // the settings have loaded. Nothing while an import or a save runs.
    Q_INVOKABLE void offerImport(const QString& link);
    // The import dialog's "导入", with the text exactly as typed.
    Q_INVOKABLE void submitImport(const QString& text);
    // The user left the page: without a result, or with true once a save or import has
    // succeeded (the page would have closed with it a moment later).
    Q_INVOKABLE void back();

    // The page's tasks, for callers that wait for them to end.
    QCoro::Task<> _loadSettings();
    void _loadAppVersion();
    QCoro::Task<> _saveSettings();
    QCoro::Task<> _importConfig(QString text);

signals:
    void changed();
    void fieldsChanged();
    void snackBarRequested(const QString& message, const QColor& color, int durationMs);
    void errorDialogRequested(const QString& message);
    void importDialogRequested();
    void logViewerRequested();
    // The page closes; saved is true after a successful save or import.
    void closed(bool saved);

private:
    bool _validate();
    void _setProgressDialog(bool visible);
    void _showErrorDialog(const QString& message);
    QCoro::Task<> _closeLater(std::shared_ptr<bool> mounted);
    void _close(bool saved);
    static void _logAnswer(const Json& answer);
    static void _logModel(const ApiSingboxConfigModel& model);

    SettingsDeps deps_;
    QString username_;
    QString password_;
    QString importText_;
    // An offered link that waits for the settings to load.
    QString offeredImport_;
    QString usernameError_;
    QString passwordError_;
    bool showPassword_ = false;
    bool enableIpv6_ = false;
    QString ruleDownloadDetour_ = QStringLiteral("direct");
    QString appVersion_;
    bool isLoading_ = true;
    bool isImporting_ = false;
    bool progressDialogVisible_ = false;
    int versionTapCount_ = 0;
    // A save or import has succeeded: leaving the page now still reports it.
    bool succeeded_ = false;
    // False once the page has closed; steps finishing later leave the page alone.
    bool onScreen_ = true;
    // Cleared on destruction, for coroutines that outlive the page.
    std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

}  // namespace quorv::app
