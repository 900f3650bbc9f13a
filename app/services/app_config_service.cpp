/*
 * Stores and reads the user's basic settings through the preferences store that init opens. Before
 * init, every setter does nothing and every getter returns its default. The password passes
 * through the platform DataProtection on the way in and is unprotected on the way out; a stored
 * value that is not in protected form is returned as it is. saveConfig opens the store if needed,
 * writes all values in one batch through _writeAll, then logs what the getters read back. init
 * also moves a stored API URL that points at the legacy host onto the default host.
 */
#include "app/services/app_config_service.h"

#include <QUrl>

#include "app/services/logger_service.h"
#include "app/utils/errors.h"
#include "quorv/build_settings.h"

namespace quorv::app {
namespace {

// Keys in the preferences store; saveConfig, the single setters and the getters must use the same
// text for a value to round-trip.
const QString kUsername = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kEnableIpv6 = QStringLiteral("enable_ipv6");
const QString kApiUrl = QStringLiteral("api_url");
const QString kRuleDownloadDetour = QStringLiteral("rule_download_detour");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Logs only the password's length: an eight-character password gives the present label followed by
// "(8" and a unit suffix, and an empty one gives the absent label alone.
QString lengthText(const QString& password, const QString& present, const QString& absent) {
    if (password.isEmpty()) {
        return absent;
    }
    return present + QLatin1Char('(') + QString::number(password.size()) + QStringLiteral("位)");
}

}  // namespace

// Both values are compiled in from the build settings, so a constructed default service needs no
// configuration at run time.
AppConfigService::Settings AppConfigService::Settings::fromBuild() {
    return Settings{QString::fromUtf8(build::kApiBaseUrl),
                    QString::fromUtf8(build::kLegacyApiHost)};
}

AppConfigService::AppConfigService(PreferencesOpener opener,
                                   std::shared_ptr<platform::DataProtection> protection,
                                   Settings settings)
    : opener_(std::move(opener)),
      protection_(std::move(protection)),
      settings_(std::move(settings)) {}

AppConfigService& AppConfigService::instance() {
    static AppConfigService service;
    return service;
}

// The protection is created in the store's folder only when none was injected, so it needs the
// opened store first. The migration runs last because it reads the password through the
// protection.
QCoro::Task<> AppConfigService::init() {
    store_ = co_await opener_();
    if (!protection_) {
        protection_ = platform::createUserDataProtection(store_->folder().toStdString());
    }
    co_await _migrateLegacyApiUrl();
}

// Runs only for a complete account, so a first start with nothing stored is left alone.
QCoro::Task<> AppConfigService::_migrateLegacyApiUrl() {
    if (!isConfigComplete()) {
        co_return;
    }
    QString stored = store_->getString(kApiUrl).value_or(QString());
    if (stored.isEmpty()) {
        co_return;
    }
    if (!stored.contains(QStringLiteral("://"))) {
        stored.prepend(QStringLiteral("https://"));
    }
    // StrictMode rejects malformed text instead of guessing; an invalid or non-http(s) URL is left
    // stored unchanged.
    QUrl url(stored, QUrl::StrictMode);
    if (!url.isValid()) {
        co_return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        co_return;
    }
    // Hosts are compared without regard to case. Only the host is replaced; scheme, port, path and
    // query stay as stored.
    if (url.host().toLower() != settings_.legacyApiHost.toLower()) {
        co_return;
    }
    url.setHost(QUrl(settings_.defaultApiUrl).host());
    co_await setApiUrl(url.toString());
}

QCoro::Task<> AppConfigService::setUsername(QString value) {
    // Without an opened store, the value is dropped silently.
    if (store_) {
        co_await store_->setString(kUsername, value);
    }
}

QCoro::Task<> AppConfigService::setPassword(QString value) {
    if (store_) {
        // _protect runs before setString, so a protection failure throws AppError and nothing is
        // written.
        co_await store_->setString(kPassword, _protect(value));
    }
}

// Only DataProtectionError is turned into AppError with a readable prefix; any other exception
// passes through unchanged.
QString AppConfigService::_protect(const QString& password) const {
    try {
        return QString::fromStdString(protection_->protect(password.toStdString()));
    } catch (const platform::DataProtectionError& error) {
        throw AppError(QStringLiteral("密码加密失败: ") + errorText(error));
    }
}

QCoro::Task<> AppConfigService::setEnableIpv6(bool value) {
    if (store_) {
        co_await store_->setBool(kEnableIpv6, value);
    }
}

QCoro::Task<> AppConfigService::setApiUrl(QString value) {
    if (store_) {
        co_await store_->setString(kApiUrl, value);
    }
}

QCoro::Task<> AppConfigService::setRuleDownloadDetour(QString value) {
    if (store_) {
        co_await store_->setString(kRuleDownloadDetour, value);
    }
}

QString AppConfigService::username() const {
    return store_ ? store_->getString(kUsername).value_or(QString()) : QString();
}

QString AppConfigService::password() const {
    if (!store_) {
        return {};
    }
    // An absent key reads as empty text, and empty text is returned as it is by the next check
    // unless the protection recognises it.
    const QString stored = store_->getString(kPassword).value_or(QString());
    const std::string bytes = stored.toStdString();
    // Also taken before init, when there is no protection yet: the stored text is returned
    // unchanged.
    if (!protection_ || !protection_->isProtected(bytes)) {
        return stored;  // plain text from an earlier release
    }
    // unprotect gives no value when the text cannot be opened; the empty result then makes
    // isConfigComplete false.
    if (const auto plain = protection_->unprotect(bytes)) {
        return QString::fromStdString(*plain);
    }
    // Another user's or another computer's value: the account has to be entered again.
    return {};
}

bool AppConfigService::enableIpv6() const {
    return store_ ? store_->getBool(kEnableIpv6).value_or(false) : false;
}

QString AppConfigService::apiUrl() const {
    if (store_) {
        // A stored value wins even when it is empty; only an absent key falls back to the build
        // default.
        if (const auto stored = store_->getString(kApiUrl)) {
            return *stored;
        }
    }
    return settings_.defaultApiUrl;
}

QString AppConfigService::ruleDownloadDetour() const {
    const QString stored =
        store_ ? store_->getString(kRuleDownloadDetour).value_or(QString()) : QString();
    // Any stored text other than exactly "proxy", including none, reads as "direct", so callers
    // see only these two values.
    return stored == QLatin1String("proxy") ? QStringLiteral("proxy") : QStringLiteral("direct");
}

// A password that cannot be unprotected counts as missing here, so an account copied from
// elsewhere is treated as not configured.
bool AppConfigService::isConfigComplete() const {
    return !username().isEmpty() && !password().isEmpty();
}

QCoro::Task<> AppConfigService::saveConfig(SaveConfigArgs args) {
    LoggerService::i(QStringLiteral("[AppConfigService] 开始保存基础配置..."));
    LoggerService::i(QStringLiteral("  - 传入参数:"));
    LoggerService::i(QStringLiteral("    - username: ") + args.username);
    // The password is logged only as its length.
    LoggerService::i(QStringLiteral("    - password: ") +
                     lengthText(args.password, QStringLiteral("已提供"), QStringLiteral("未提供")));
    LoggerService::i(QStringLiteral("    - enableIpv6: ") + boolText(args.enableIpv6));
    LoggerService::i(QStringLiteral("    - apiUrl: ") +
                     args.apiUrl.value_or(QStringLiteral("未提供")));
    if (!store_) {
        LoggerService::i(QStringLiteral("[AppConfigService] 偏好存储尚未打开，正在打开..."));
        // saveConfig may be called before init; without this, _writeAll would find no store and
        // return without writing.
        co_await init();
    }
    try {
        co_await _writeAll(args);
        LoggerService::i(QStringLiteral("[AppConfigService] 基础配置保存完成"));
        _logVerification();
    } catch (const std::exception& error) {
        LoggerService::i(QStringLiteral("[AppConfigService] 保存基础配置失败:"));
        LoggerService::i(QStringLiteral("  - 错误类型: ") + errorTypeName(error));
        LoggerService::i(QStringLiteral("  - 错误信息: ") + errorText(error));
        // The original exception is rethrown after logging, so callers still see AppError or
        // PreferencesWriteError.
        throw;
    }
}

QCoro::Task<> AppConfigService::_writeAll(const SaveConfigArgs& args) {
    // One replacement of the file: a crash or a failure leaves the previous account or the new
    // one, never the new user name beside the previous password. The password is protected
    // first, so that a failure there stores nothing.
    if (!store_) {
        co_return;
    }
    PreferencesStore::Batch batch;
    const QString protectedPassword = _protect(args.password);
    batch.setString(kUsername, args.username);
    batch.setString(kPassword, protectedPassword);
    batch.setBool(kEnableIpv6, args.enableIpv6);
    // Optional members are staged only when given, so an absent apiUrl or ruleDownloadDetour keeps
    // its stored value.
    if (args.ruleDownloadDetour) {
        batch.setString(kRuleDownloadDetour, *args.ruleDownloadDetour);
    }
    if (args.apiUrl) {
        batch.setString(kApiUrl, *args.apiUrl);
    }
    co_await store_->commit(std::move(batch));
}

// Reads back through the getters rather than the arguments, so the logged password length is that
// of the unprotected stored value, and a value that did not round-trip shows up here.
void AppConfigService::_logVerification() const {
    LoggerService::i(QStringLiteral("[AppConfigService] 验证保存结果:"));
    LoggerService::i(QStringLiteral("  - username: ") + username());
    LoggerService::i(QStringLiteral("  - password: ") +
                     lengthText(password(), QStringLiteral("已保存"), QStringLiteral("未保存")));
    LoggerService::i(QStringLiteral("  - enableIpv6: ") + boolText(enableIpv6()));
    LoggerService::i(QStringLiteral("  - apiUrl: ") + apiUrl());
    LoggerService::i(QStringLiteral("  - 配置完整性: ") + boolText(isConfigComplete()));
}

}  // namespace quorv::app
