/*
 * Keeps the user's sing-box subscription in a preferences store: the config, DNS list, user id and
 * flow, rules, servers and expiry. Each member is a string under its own key, and lists and models
 * are stored as JSON text. The store is opened lazily through the opener. Reads return empty
 * values while it is not open, and the single-key setters and clearSingboxConfig then do nothing.
 * Whole subscriptions go through _storeSubscription as one committed batch, optionally removing
 * every key first. requestUserInfo fetches a fresh subscription from the API client and saves it,
 * and getApiInfo and restoreApiInfo snapshot and put back all seven keys.
 */
#include "app/services/api_singbox_service.h"

#include "app/services/logger_service.h"
#include "app/services/stored_account.h"
#include "app/utils/api_client.h"
#include "app/utils/errors.h"
#include "app/utils/iso_date_time.h"
#include "app/utils/json_text.h"

namespace quorv::app {
namespace {

// The seven keys below, listed by keys(), form the full set that a replace or a clear removes and
// that getApiInfo snapshots.
const QString kSingboxConfig = QStringLiteral("singboxConfig");
const QString kDns = QStringLiteral("dns");
const QString kUserId = QStringLiteral("userId");
const QString kUserFlow = QStringLiteral("userFlow");
const QString kRules = QStringLiteral("rules");
const QString kServers = QStringLiteral("servers");
const QString kExpirationTime = QStringLiteral("expirationTime");

// Passes an explicit length, so embedded zero bytes are kept.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString jsonQText(const Json& json) {
    return fromUtf8(jsonText(json));
}

// Shows an absent value as the text null in log lines.
QString optionalText(const std::optional<std::string>& value) {
    return value ? fromUtf8(*value) : QStringLiteral("null");
}

Json dnsJson(const std::vector<std::string>& entries) {
    return Json(entries);
}

Json serversJson(const std::vector<ServerModel>& servers) {
    Json array = Json::array();
    for (const ServerModel& server : servers) {
        array.push_back(server.toJson());
    }
    return array;
}

}  // namespace

// Built once, on the first call.
const QStringList& ApiSingboxService::keys() {
    static const QStringList list{kSingboxConfig, kDns,     kUserId,        kUserFlow,
                                  kRules,         kServers, kExpirationTime};
    return list;
}

// client may be null, in which case client() falls back to the default API client.
ApiSingboxService::ApiSingboxService(PreferencesOpener opener, ApiClient* client, Clock now)
    : opener_(std::move(opener)), client_(client), now_(std::move(now)) {}

ApiSingboxService& ApiSingboxService::instance() {
    static ApiSingboxService service;
    return service;
}

ApiClient& ApiSingboxService::client() const {
    return client_ != nullptr ? *client_ : defaultApiClient();
}

// Replaces store_ with whatever the opener yields; a null result leaves the service in its
// not-open state.
QCoro::Task<> ApiSingboxService::init() {
    store_ = co_await opener_();
}

QCoro::Task<> ApiSingboxService::ensureStore() {
    if (!store_) {
        LoggerService::i(QStringLiteral("[ApiSingboxService] 偏好存储尚未打开，正在打开..."));
        co_await init();
    }
}

// A missing store and a missing key both read as an empty string, so callers cannot tell them
// apart.
QString ApiSingboxService::text(const QString& key) const {
    return store_ ? store_->getString(key).value_or(QString()) : QString();
}

// Empty or unparsable stored text yields nothing instead of an exception.
std::optional<Json> ApiSingboxService::storedJson(const QString& key) const {
    const QString stored = text(key);
    if (stored.isEmpty()) {
        return std::nullopt;
    }
    try {
        return parseJsonLimited(stored.toStdString());
    } catch (const JsonFormatError&) {
        return std::nullopt;
    }
}

QString ApiSingboxService::userId() const {
    return text(kUserId);
}

QString ApiSingboxService::userFlow() const {
    return text(kUserFlow);
}

QString ApiSingboxService::expirationTime() const {
    return text(kExpirationTime);
}

// A single non-string entry makes the whole list empty rather than partial.
QStringList ApiSingboxService::dns() const {
    const auto json = storedJson(kDns);
    if (!json || !json->is_array()) {
        return {};
    }
    QStringList entries;
    for (const Json& entry : *json) {
        if (!entry.is_string()) {
            return {};
        }
        entries.append(fromUtf8(entry.get<std::string>()));
    }
    return entries;
}

std::vector<ServerModel> ApiSingboxService::servers() const {
    const auto json = storedJson(kServers);
    if (!json || !json->is_array()) {
        return {};
    }
    std::vector<ServerModel> list;
    try {
        for (const Json& element : *json) {
            list.push_back(ServerModel::fromJson(element));
        }
    } catch (const JsonTypeError&) {
        return {};  // never a partial list
    }
    return list;
}

RulesModel ApiSingboxService::rules() const {
    const auto json = storedJson(kRules);
    if (!json) {
        return {};
    }
    try {
        return RulesModel::fromJson(*json);
    } catch (const JsonTypeError&) {
        return {};
    }
}

// A missing or unreadable expiry counts as not expired. Otherwise the config is expired only once
// the clock is strictly past that instant.
bool ApiSingboxService::isConfigExpired() const {
    const QString expiry = expirationTime();
    if (expiry.isEmpty()) {
        return false;
    }
    const auto instant = parseIsoDateTime(expiry);
    if (!instant) {
        return false;
    }
    return now_() > *instant;
}

// Complete means a non-empty user id and at least one stored server that parses; rules, DNS and
// expiry are not required.
bool ApiSingboxService::isSingboxConfigComplete() const {
    return !userId().isEmpty() && !servers().empty();
}

// Writes nothing, and reports no error, while the store is not open. Unlike _storeSubscription, it
// does not open the store first.
QCoro::Task<> ApiSingboxService::writeText(QString key, QString value) {
    if (store_) {
        co_await store_->setString(key, value);
    }
}

QCoro::Task<> ApiSingboxService::setUserId(QString value) {
    return writeText(kUserId, std::move(value));
}

QCoro::Task<> ApiSingboxService::setUserFlow(QString value) {
    return writeText(kUserFlow, std::move(value));
}

QCoro::Task<> ApiSingboxService::setExpirationTime(QString value) {
    return writeText(kExpirationTime, std::move(value));
}

// DNS, rules and servers are stored as JSON text, the same form that storedJson parses back.
QCoro::Task<> ApiSingboxService::setDns(std::vector<std::string> value) {
    return writeText(kDns, jsonQText(dnsJson(value)));
}

QCoro::Task<> ApiSingboxService::setRules(RulesModel value) {
    return writeText(kRules, jsonQText(value.toJson()));
}

QCoro::Task<> ApiSingboxService::setServers(std::vector<ServerModel> value) {
    return writeText(kServers, jsonQText(serversJson(value)));
}

// Passes replace as false, so members absent from model keep their stored values.
QCoro::Task<> ApiSingboxService::setSingboxConfig(ApiSingboxConfigModel model) {
    co_await _storeSubscription(std::move(model), false);
}

QCoro::Task<> ApiSingboxService::_storeSubscription(ApiSingboxConfigModel model, bool replace) {
    LoggerService::i(QStringLiteral("[ApiSingboxService] 开始设置SingBox配置..."));
    co_await ensureStore();
    if (!store_) {
        co_return;
    }
    try {
        // One replacement of the file: a crash or a failure leaves the previous subscription or
        // the new one, never a mix of both.
        PreferencesStore::Batch batch;
        // With replace, every key is removed first within the same batch. Members the model lacks
        // then end up absent instead of left over from the old subscription.
        if (replace) {
            for (const QString& key : keys()) {
                batch.remove(key);
            }
        }
        stageMembers(batch, model);
        co_await store_->commit(std::move(batch));
    } catch (const std::exception& error) {
        // The failure is logged and then rethrown, so callers still see it.
        LoggerService::e(QStringLiteral("[ApiSingboxService] setSingboxConfig保存失败:"), error);
        throw;
    }
}

// Stages only the members present in the model; for example, a model with just userId and servers
// touches only those two keys.
void ApiSingboxService::stageMembers(PreferencesStore::Batch& batch,
                                     const ApiSingboxConfigModel& model) {
    if (model.singboxConfig) {
        batch.setString(kSingboxConfig, jsonQText(model.singboxConfig->toJson()));
    }
    if (model.dns) {
        batch.setString(kDns, jsonQText(dnsJson(*model.dns)));
    }
    if (model.userId) {
        batch.setString(kUserId, fromUtf8(*model.userId));
    }
    if (model.userFlow) {
        batch.setString(kUserFlow, fromUtf8(*model.userFlow));
    }
    if (model.rules) {
        batch.setString(kRules, jsonQText(model.rules->toJson()));
    }
    if (model.servers) {
        batch.setString(kServers, jsonQText(serversJson(*model.servers)));
    }
    if (model.expirationTime) {
        batch.setString(kExpirationTime, fromUtf8(*model.expirationTime));
    }
}

// Removes all seven keys in one commit, and does nothing while the store is not open.
QCoro::Task<> ApiSingboxService::clearSingboxConfig() {
    if (!store_) {
        co_return;
    }
    PreferencesStore::Batch batch;
    for (const QString& key : keys()) {
        batch.remove(key);
    }
    co_await store_->commit(std::move(batch));
}

// Opens the store without the log line that ensureStore writes. _storeSubscription checks again
// and returns if the store is still not open.
QCoro::Task<> ApiSingboxService::replaceSingboxConfig(ApiSingboxConfigModel model) {
    if (!store_) {
        co_await init();
    }
    co_await _storeSubscription(std::move(model), true);
}

// Pairs each key with its value or with nothing, so restoreApiInfo can tell a missing key from an
// empty one.
ApiSingboxService::ApiInfo ApiSingboxService::getApiInfo() const {
    ApiInfo info;
    for (const QString& key : keys()) {
        info.emplace_back(key, store_ ? store_->getString(key) : std::nullopt);
    }
    return info;
}

// Puts a snapshot back in one commit: present values are written and absent ones removed, so keys
// that were missing at snapshot time are deleted again.
QCoro::Task<> ApiSingboxService::restoreApiInfo(ApiInfo info) {
    if (!store_) {
        co_await init();
    }
    if (!store_) {
        co_return;
    }
    PreferencesStore::Batch batch;
    for (const auto& [key, value] : info) {
        if (value) {
            batch.setString(key, *value);
        } else {
            batch.remove(key);
        }
    }
    co_await store_->commit(std::move(batch));
}

// Logs a summary of args, then saves it without removing absent members. Errors are logged with
// their type and text and then rethrown.
QCoro::Task<> ApiSingboxService::saveSingboxConfig(ApiSingboxConfigModel args) {
    try {
        LoggerService::i(QStringLiteral("[ApiSingboxService] 开始批量保存SingBox配置..."));
        LoggerService::i(QStringLiteral("  - 传入参数:"));
        LoggerService::i(
            QStringLiteral("    - singboxConfig: ") +
            (args.singboxConfig ? QStringLiteral("已提供") : QStringLiteral("未提供")));
        LoggerService::i(QStringLiteral("    - dns: ") +
                         QString::number(args.dns ? args.dns->size() : 0) +
                         QStringLiteral(" 个DNS服务器"));
        LoggerService::i(QStringLiteral("    - userId: ") + optionalText(args.userId));
        LoggerService::i(QStringLiteral("    - userFlow: ") + optionalText(args.userFlow));
        LoggerService::i(QStringLiteral("    - rules: ") +
                         (args.rules ? jsonQText(args.rules->toJson()) : QStringLiteral("null")));
        LoggerService::i(QStringLiteral("    - servers: ") +
                         QString::number(args.servers ? args.servers->size() : 0) +
                         QStringLiteral(" 个服务器"));
        LoggerService::i(QStringLiteral("    - expirationTime: ") +
                         optionalText(args.expirationTime));
        LoggerService::i(QStringLiteral(
            "[ApiSingboxService] ApiSingboxConfigModel创建成功，开始调用setSingboxConfig..."));
        co_await setSingboxConfig(std::move(args));
        LoggerService::i(QStringLiteral("[ApiSingboxService] SingBox配置批量保存完成"));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[ApiSingboxService] 保存SingBox配置失败:"));
        LoggerService::e(QStringLiteral("  - 错误类型: ") + errorTypeName(error));
        LoggerService::e(QStringLiteral("  - 错误信息: ") + errorText(error));
        throw;
    }
}

// Fetches user info from the client, converts it with ApiSingboxConfigModel::fromJson and saves
// the result. A failure at any step is logged and rethrown, and a conversion failure means nothing
// is written.
QCoro::Task<> ApiSingboxService::requestUserInfo() {
    try {
        LoggerService::i(QStringLiteral("[ApiSingboxService] 开始重新请求用户信息..."));
        const Json answer = co_await client().requestUserInfo();
        LoggerService::i(QStringLiteral("[ApiSingboxService] 收到API响应，开始转换数据模型..."));
        ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(answer);
        LoggerService::i(QStringLiteral("[ApiSingboxService] 数据模型转换完成，开始保存到本地..."));
        co_await saveSingboxConfig(std::move(model));
        LoggerService::i(QStringLiteral("[ApiSingboxService] 用户信息保存完成"));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[ApiSingboxService] 请求用户信息失败: ") +
                         errorText(error));
        throw;
    }
}

}  // namespace quorv::app
