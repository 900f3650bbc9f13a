/*
 * Backs the settings page: on construction it loads the stored account and network options and the
 * app version, then turns form edits, version taps, saving and config import into property changes
 * and signals for the page. Saving validates the trimmed credentials, requests the user's info,
 * stores the app config and the singbox config, clears the config cache and closes the page after
 * deps_.closeDelay. Importing hands the text to deps_.importConfig and closes the same way. The
 * coroutines copy mounted_, which the destructor clears, and check it after awaiting before
 * touching the object. onScreen_, which _close clears, keeps a closed page from closing again or
 * showing dialogs.
 */
#include "app/ui/settings_view_model.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <utility>

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/services/logger_service.h"
#include "app/services/singbox_config_service.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"
#include "quorv/version.h"

namespace quorv::app {
namespace {

const QColor kSuccessGreen(0x4C, 0xAF, 0x50);
constexpr int kSuccessSnackBarMs = 2000;

// Passes the byte count explicitly, so the whole std::string is converted, including any bytes
// after a NUL.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// For the debug log: a JSON string gives its text, any other non-array gives its JSON text, and an
// array joins each server's ApiClient::maskedServerText as "[a, b]".
QString serversText(const Json& servers) {
    if (!servers.is_array()) {
        return servers.is_string() ? fromUtf8(servers.get<std::string>())
                                   : fromUtf8(jsonText(servers));
    }
    QStringList parts;
    for (const Json& server : servers) {
        parts.append(ApiClient::maskedServerText(server));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

PackageInfo PackageInfo::current() {
    return {QString::fromLatin1(kVersion), QString::fromLatin1(kBuildNumber)};
}

SettingsViewModel::SettingsViewModel(SettingsDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    // The load is a coroutine and may finish after the constructor has returned.
    _loadSettings();
    _loadAppVersion();
}

// Suspended coroutines hold their own copy of this flag and stop touching the object once they see
// it false.
SettingsViewModel::~SettingsViewModel() {
    *mounted_ = false;
}

// These setters signal only on a real change: the three text fields emit fieldsChanged, and the
// flags below emit changed.
void SettingsViewModel::setUsername(const QString& value) {
    if (value != username_) {
        username_ = value;
        emit fieldsChanged();
    }
}

void SettingsViewModel::setPassword(const QString& value) {
    if (value != password_) {
        password_ = value;
        emit fieldsChanged();
    }
}

void SettingsViewModel::setImportText(const QString& value) {
    if (value != importText_) {
        importText_ = value;
        emit fieldsChanged();
    }
}

void SettingsViewModel::setShowPassword(bool value) {
    if (value != showPassword_) {
        showPassword_ = value;
        emit changed();
    }
}

void SettingsViewModel::setEnableIpv6(bool value) {
    if (value != enableIpv6_) {
        enableIpv6_ = value;
        emit changed();
    }
}

void SettingsViewModel::setRuleDownloadDetour(const QString& value) {
    if (value != ruleDownloadDetour_) {
        ruleDownloadDetour_ = value;
        emit changed();
    }
}

QCoro::Task<> SettingsViewModel::_loadSettings() {
    // The copy stays valid across the await even if the object is destroyed meanwhile.
    const std::shared_ptr<bool> mounted = mounted_;
    QString failure;
    bool failed = false;
    try {
        co_await deps_.appConfig.init();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!*mounted) {
        co_return;
    }
    if (!failed) {
        username_ = deps_.appConfig.username();
        password_ = deps_.appConfig.password();
        enableIpv6_ = deps_.appConfig.enableIpv6();
        ruleDownloadDetour_ = deps_.appConfig.ruleDownloadDetour();
        emit fieldsChanged();
    }
    // Loading also ends on failure, so the form stays usable with the values it had.
    isLoading_ = false;
    emit changed();
    if (failed) {
        _showErrorDialog(QStringLiteral("加载设置失败: ") + failure);
    } else if (!offeredImport_.isEmpty()) {
        offerImport(std::exchange(offeredImport_, QString()));
    }
}

void SettingsViewModel::_loadAppVersion() {
    try {
        const PackageInfo info = deps_.packageInfo();
        // For example, version "1.4.2" and build "57" give "1.4.2+57".
        appVersion_ = info.version + QLatin1Char('+') + info.buildNumber;
    } catch (...) {
        // Any exception from deps_.packageInfo is logged, and the page shows a fixed placeholder
        // instead.
        LoggerService::e(QStringLiteral("[SettingsPage] 获取版本号失败"), currentErrorText());
        appVersion_ = QStringLiteral("未知版本");
    }
    emit changed();
}

void SettingsViewModel::tapVersion() {
    // The tap that reaches kVersionTapsForLogViewer resets the count to 0 before requesting the
    // log viewer, so the next series starts afresh.
    ++versionTapCount_;
    if (versionTapCount_ >= kVersionTapsForLogViewer) {
        versionTapCount_ = 0;
        emit changed();
        emit logViewerRequested();
        return;
    }
    emit changed();
}

void SettingsViewModel::save() {
    _saveSettings();
}

bool SettingsViewModel::_validate() {
    // A value of only blanks counts as empty; both errors are set together, so every missing field
    // shows, and a filled field clears its error.
    usernameError_ = username_.trimmed().isEmpty() ? QStringLiteral("请输入用户名") : QString();
    passwordError_ = password_.trimmed().isEmpty() ? QStringLiteral("请输入密码") : QString();
    emit changed();
    return usernameError_.isEmpty() && passwordError_.isEmpty();
}

void SettingsViewModel::_setProgressDialog(bool visible) {
    // offerImport reads this flag to tell that a save is running.
    if (visible != progressDialogVisible_) {
        progressDialogVisible_ = visible;
        emit changed();
    }
}

void SettingsViewModel::_showErrorDialog(const QString& message) {
    if (onScreen_) {
        emit errorDialogRequested(message);
    }
}

void SettingsViewModel::_logAnswer(const Json& answer) {
    LoggerService::d(QStringLiteral("[SettingsPage] 收到API响应数据:"));
    LoggerService::d(QStringLiteral("  - 响应数据类型: ") + QString::fromUtf8(answer.type_name()));
    QStringList keys;
    if (answer.is_object()) {
        // Only an object's keys are listed; any other answer logs an empty list and stops below.
        for (auto it = answer.begin(); it != answer.end(); ++it) {
            keys.append(fromUtf8(it.key()));
        }
    }
    LoggerService::d(QStringLiteral("  - 响应数据键: [") + keys.join(QStringLiteral(", ")) +
                     QLatin1Char(']'));
    if (!answer.is_object()) {
        return;
    }
    if (const auto rules = answer.find("rules"); rules != answer.end()) {
        LoggerService::d(QStringLiteral("  - Rules字段类型: ") +
                         QString::fromUtf8(rules->type_name()));
        LoggerService::d(QStringLiteral("  - Rules字段内容: ") + fromUtf8(jsonText(*rules)));
    }
    if (const auto servers = answer.find("servers"); servers != answer.end()) {
        LoggerService::d(QStringLiteral("  - Servers字段类型: ") +
                         QString::fromUtf8(servers->type_name()));
        LoggerService::d(QStringLiteral("  - Servers字段内容: ") + serversText(*servers));
    }
}

void SettingsViewModel::_logModel(const ApiSingboxConfigModel& model) {
    // Absent optional fields log as "null"; absent servers count as 0.
    const auto text = [](const std::optional<std::string>& value) {
        return value ? fromUtf8(*value) : QStringLiteral("null");
    };
    LoggerService::d(QStringLiteral("  - 用户ID: ") + text(model.userId));
    LoggerService::d(QStringLiteral("  - 过期时间: ") + text(model.expirationTime));
    LoggerService::d(
        QStringLiteral("  - 规则模型: ") +
        (model.rules ? fromUtf8(jsonText(model.rules->toJson())) : QStringLiteral("null")));
    LoggerService::d(QStringLiteral("  - 服务器数量: ") +
                     QString::number(model.servers ? model.servers->size() : 0));
}

QCoro::Task<> SettingsViewModel::_saveSettings() {
    LoggerService::i(QStringLiteral("[SettingsPage] 开始保存设置..."));
    // A failed validation stops before any dialog or request; the errors are already on the form.
    if (!_validate()) {
        LoggerService::w(QStringLiteral("[SettingsPage] 表单验证失败"));
        co_return;
    }
    const std::shared_ptr<bool> mounted = mounted_;
    // The form is copied before the first await, so edits made while the request runs do not
    // change what is saved.
    const QString username = username_.trimmed();
    const QString password = password_.trimmed();
    const bool enableIpv6 = enableIpv6_;
    const QString detour = ruleDownloadDetour_;
    // The stores and the cache outlive the page; what was started completes.
    AppConfigService& appConfig = deps_.appConfig;
    ApiSingboxService& apiSingbox = deps_.apiSingbox;
    SingboxConfigService& singboxConfig = deps_.singboxConfig;
    const auto requestUserInfo = deps_.requestUserInfo;
    QString failure;
    bool failed = false;
    try {
        _setProgressDialog(true);
        LoggerService::i(QStringLiteral("[SettingsPage] 开始请求远程APP信息..."));
        const Json answer = co_await requestUserInfo(username, password);
        _logAnswer(answer);
        LoggerService::i(QStringLiteral("[SettingsPage] 开始转换API数据模型..."));
        const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(answer);
        LoggerService::i(QStringLiteral("[SettingsPage] API数据模型转换成功"));
        _logModel(model);
        LoggerService::i(QStringLiteral("[SettingsPage] 验证通过，开始保存配置到本地..."));
        AppConfigService::SaveConfigArgs args;
        args.username = username;
        args.password = password;
        args.enableIpv6 = enableIpv6;
        args.ruleDownloadDetour = detour;
        // The steps run in order, so a throw in a later step leaves the app config already saved.
        co_await appConfig.saveConfig(std::move(args));
        co_await apiSingbox.init();
        ApiSingboxConfigModel stored = model;
        co_await apiSingbox.saveSingboxConfig(std::move(stored));
        LoggerService::i(QStringLiteral("[SettingsPage] SingBox配置保存成功"));
        // succeeded_ lets back() report a save if the user leaves before the delayed close.
        if (*mounted) {
            succeeded_ = true;
        }
        if (*mounted && onScreen_) {
            _setProgressDialog(false);
        }
        if (*mounted) {
            emit snackBarRequested(QStringLiteral("设置保存成功"), kSuccessGreen,
                                   kSuccessSnackBarMs);
        }
        LoggerService::i(QStringLiteral("[SettingsPage] 所有保存操作完成"));
        // Runs whether or not the page still exists, through the reference taken above.
        singboxConfig.clearCache();
        LoggerService::i(QStringLiteral("[SettingsPage] 已清除SingBox配置文件缓存"));
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!failed) {
        // The page closes itself after deps_.closeDelay unless it was closed or destroyed in the
        // meantime.
        co_await _closeLater(mounted);
        co_return;
    }
    if (*mounted && onScreen_) {
        _setProgressDialog(false);
    }
    // The failure is logged even when the page is gone; only the dialog needs the page.
    LoggerService::e(QStringLiteral("[SettingsPage] 保存设置失败"), failure);
    if (*mounted) {
        _showErrorDialog(QStringLiteral("保存设置失败: ") + failure);
    }
}

QCoro::Task<> SettingsViewModel::_closeLater(std::shared_ptr<bool> mounted) {
    if (!*mounted) {
        co_return;
    }
    // A local single-shot timer awaited in place; it lives in this coroutine frame.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(deps_.closeDelay);
    co_await timer;
    // Checked again after the wait, because the user may have pressed back or the page may have
    // been destroyed.
    if (*mounted && onScreen_) {
        _close(true);
    }
}

void SettingsViewModel::_close(bool saved) {
    // Cleared before signalling, so code run from closed sees the page as gone and cannot close it
    // twice.
    onScreen_ = false;
    emit closed(saved);
}

void SettingsViewModel::back() {
    if (onScreen_) {
        // Reports saved when a save or import has already succeeded.
        _close(succeeded_);
    }
}

void SettingsViewModel::showImportDialog() {
    // Ignored while settings load or an import runs; the text is cleared so an earlier entry does
    // not reappear.
    if (isLoading_ || isImporting_) {
        return;
    }
    setImportText(QString());
    emit importDialogRequested();
}

void SettingsViewModel::offerImport(const QString& link) {
    // Links that arrive during a save or import are dropped with a warning, not queued.
    if (isImporting_ || progressDialogVisible_) {
        LoggerService::w(QStringLiteral("[SettingsPage] 正在保存或导入, 忽略导入链接"));
        return;
    }
    if (isLoading_) {
        // Only the latest link offered during loading is kept.
        offeredImport_ = link;
        return;
    }
    setImportText(link);
    emit importDialogRequested();
}

void SettingsViewModel::submitImport(const QString& text) {
    if (onScreen_) {
        _importConfig(text);
    }
}

QCoro::Task<> SettingsViewModel::_importConfig(QString text) {
    // A second submit while an import is running is ignored.
    if (isImporting_) {
        co_return;
    }
    isImporting_ = true;
    emit changed();
    _setProgressDialog(true);
    const std::shared_ptr<bool> mounted = mounted_;
    const auto importConfig = deps_.importConfig;
    QString failure;
    bool failed = false;
    bool ownMessage = false;
    ConfigImportData data;
    try {
        data = co_await importConfig(text, enableIpv6_);
    } catch (const ConfigImportException& error) {
        failed = true;
        ownMessage = true;
        // The importer's own message is shown as is; other errors get the generic prefix below.
        failure = error.message();
    } catch (...) {
        failed = true;
        failure = currentErrorText();
    }
    if (!*mounted) {
        co_return;
    }
    if (!failed) {
        // If the page closed meanwhile, isImporting_ stays set and nothing more is shown.
        if (!onScreen_) {
            co_return;
        }
        succeeded_ = true;
        _setProgressDialog(false);
        username_ = data.username;
        password_ = data.password;
        importText_.clear();
        emit fieldsChanged();
        emit snackBarRequested(QStringLiteral("导入成功"), kSuccessGreen, kSuccessSnackBarMs);
        // The buttons stay disabled until the page has closed.
        co_await _closeLater(mounted);
        if (*mounted && onScreen_) {
            isImporting_ = false;
            emit changed();
        }
        co_return;
    }
    // On failure, the dialog is hidden and the buttons are enabled again only while the page is
    // shown.
    if (onScreen_) {
        _setProgressDialog(false);
    }
    LoggerService::e(QStringLiteral("[SettingsPage] 导入失败"), failure);
    _showErrorDialog(ownMessage ? failure : QStringLiteral("导入失败: ") + failure);
    if (onScreen_) {
        isImporting_ = false;
        emit changed();
    }
}

}  // namespace quorv::app
