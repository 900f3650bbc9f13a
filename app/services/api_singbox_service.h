#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/api_singbox_config_model.h"
#include "app/services/user_preferences.h"
#include "app/utils/preferences_store.h"

namespace quorv::app {

class ApiClient;

// Keeps the latest subscription in the preferences store, under seven text keys.
class ApiSingboxService {
public:
    using Clock = std::function<QDateTime()>;
    // Key to stored text, or nothing when the key is not stored; in the store's key order.
    using ApiInfo = std::vector<std::pair<QString, std::optional<QString>>>;

    // The store's key list: clearing and snapshots use this order.
    static const QStringList& keys();

    explicit ApiSingboxService(PreferencesOpener opener = defaultPreferencesOpener(),
                               ApiClient* client = nullptr,
                               Clock now = &QDateTime::currentDateTime);
    static ApiSingboxService& instance();

    QCoro::Task<> init();

    QString userId() const;
    QString userFlow() const;
    QString expirationTime() const;
    QStringList dns() const;
    std::vector<ServerModel> servers() const;
    RulesModel rules() const;
    bool isConfigExpired() const;
    bool isSingboxConfigComplete() const;

    QCoro::Task<> setUserId(QString value);
    QCoro::Task<> setUserFlow(QString value);
    QCoro::Task<> setExpirationTime(QString value);
    QCoro::Task<> setDns(std::vector<std::string> value);
    QCoro::Task<> setRules(RulesModel value);
    QCoro::Task<> setServers(std::vector<ServerModel> value);

    // Each of these four is one write of the preferences file: a crash leaves the previous
    // subscription or the new one, and a failed write (PreferencesWriteError) stores nothing.
    // Writes every present member; absent members keep their stored value.
    QCoro::Task<> setSingboxConfig(ApiSingboxConfigModel model);
    QCoro::Task<> clearSingboxConfig();
    // Afterwards the store holds exactly the present members of the model.
    QCoro::Task<> replaceSingboxConfig(ApiSingboxConfigModel model);

    ApiInfo getApiInfo() const;
    QCoro::Task<> restoreApiInfo(ApiInfo info);

    // The seven members are the (all optional) named arguments.
    QCoro::Task<> saveSingboxConfig(ApiSingboxConfigModel args);
    QCoro::Task<> requestUserInfo();

private:
    QString text(const QString& key) const;
    std::optional<Json> storedJson(const QString& key) const;
    QCoro::Task<> writeText(QString key, QString value);
    QCoro::Task<> _storeSubscription(ApiSingboxConfigModel model, bool replace);
    static void stageMembers(PreferencesStore::Batch& batch, const ApiSingboxConfigModel& model);
    QCoro::Task<> ensureStore();
    ApiClient& client() const;

    PreferencesOpener opener_;
    ApiClient* client_;
    Clock now_;
    std::shared_ptr<PreferencesStore> store_;
};

}  // namespace quorv::app
