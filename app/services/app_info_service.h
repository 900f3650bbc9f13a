#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

#include "app/dao/common_dao.h"
#include "app/services/user_preferences.h"
#include "app/utils/preferences_store.h"

namespace quorv::app {

// The client's identity in the preferences store: platform, system version, channel and the
// device id (sent as "imei").
class AppInfoService {
public:
    static constexpr const char* kChannel = "GW";

    explicit AppInfoService(PreferencesOpener opener = defaultPreferencesOpener());
    static AppInfoService& instance();

    QCoro::Task<> init();

    QString platform() const;
    QString systemVersion() const;
    QString channel() const;
    QString imei() const;
    // The four together, as every account API request carries them.
    common_dao::ClientDescription description() const;

    QCoro::Task<> setPlatform(QString value);
    QCoro::Task<> setSystemVersion(QString value);
    QCoro::Task<> setImei(QString value);
    QCoro::Task<> setChannel();
    // The device's identity with the channel, in one replacement of the file: a first start
    // writes it once, and never half of it.
    QCoro::Task<> setDevice(QString imei, QString systemVersion, QString platform);

private:
    QString text(const QString& key, const QString& fallback = {}) const;
    QCoro::Task<> write(QString key, QString value);

    PreferencesOpener opener_;
    std::shared_ptr<PreferencesStore> store_;
};

}  // namespace quorv::app
