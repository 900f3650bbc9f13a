/*
 * Keeps the client's identity strings in the preferences store opened by init. Before init, the
 * getters return their fallback and the setters do nothing. setDevice writes all four values in
 * one commit, while the single setters each write one key.
 */
#include "app/services/app_info_service.h"

namespace quorv::app {

AppInfoService::AppInfoService(PreferencesOpener opener) : opener_(std::move(opener)) {}

AppInfoService& AppInfoService::instance() {
    static AppInfoService service;
    return service;
}

QCoro::Task<> AppInfoService::init() {
    store_ = co_await opener_();
}

// Returns the fallback both before init and when the key is absent; a stored empty string is
// returned as empty.
QString AppInfoService::text(const QString& key, const QString& fallback) const {
    return store_ ? store_->getString(key).value_or(fallback) : fallback;
}

QString AppInfoService::platform() const {
    return text(QStringLiteral("platform"));
}

QString AppInfoService::systemVersion() const {
    return text(QStringLiteral("systemVersion"));
}

QString AppInfoService::channel() const {
    // Falls back to kChannel, so the channel is known even before setChannel or setDevice has run.
    return text(QStringLiteral("channel"), QString::fromLatin1(kChannel));
}

QString AppInfoService::imei() const {
    return text(QStringLiteral("imei"));
}

common_dao::ClientDescription AppInfoService::description() const {
    return {imei(), channel(), platform(), systemVersion()};
}

QCoro::Task<> AppInfoService::write(QString key, QString value) {
    if (store_) {
        co_await store_->setString(key, value);
    }
}

QCoro::Task<> AppInfoService::setPlatform(QString value) {
    return write(QStringLiteral("platform"), std::move(value));
}

QCoro::Task<> AppInfoService::setSystemVersion(QString value) {
    return write(QStringLiteral("systemVersion"), std::move(value));
}

QCoro::Task<> AppInfoService::setImei(QString value) {
    return write(QStringLiteral("imei"), std::move(value));
}

QCoro::Task<> AppInfoService::setChannel() {
    // Takes no argument: the channel written is always kChannel.
    return write(QStringLiteral("channel"), QString::fromLatin1(kChannel));
}

QCoro::Task<> AppInfoService::setDevice(QString imei, QString systemVersion, QString platform) {
    if (!store_) {
        co_return;
    }
    // The channel is staged with the device values so that the first write stores all four keys
    // together.
    PreferencesStore::Batch batch;
    batch.setString(QStringLiteral("imei"), imei);
    batch.setString(QStringLiteral("channel"), QString::fromLatin1(kChannel));
    batch.setString(QStringLiteral("systemVersion"), systemVersion);
    batch.setString(QStringLiteral("platform"), platform);
    co_await store_->commit(std::move(batch));
}

}  // namespace quorv::app
