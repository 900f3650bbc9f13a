#include "app/utils/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include "app/services/logger_service.h"

namespace quorv::app {

PreferencesStore::PreferencesStore(QString filePath, BeforeReplaceHook beforeReplace)
    : filePath_(std::move(filePath)), beforeReplace_(std::move(beforeReplace)) {
    load();
}

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesStore::openDefault() {
    static std::shared_ptr<PreferencesStore> store;
    if (!store) {
        const QString folder = co_await LoggerService::getlogDir();
        if (!store) {
            store = std::make_shared<PreferencesStore>(folder + QLatin1Char('/') +
                                                       QLatin1String(kFileName));
        }
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    co_return std::shared_ptr<PreferencesStore>(store);
}

QString PreferencesStore::folder() const {
    return QFileInfo(filePath_).absolutePath();
}

void PreferencesStore::load() {
    QFile file(filePath_);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        LoggerService::w(QStringLiteral("[PreferencesStore] 无法读取 ") + filePath_);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        LoggerService::w(QStringLiteral("[PreferencesStore] 文件内容无效，按空存储处理: ") +
                         filePath_);
        return;
    }
    // Only texts and booleans belong here; anything else is ignored.
    const QJsonObject stored = document.object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.value().isString() || it.value().isBool()) {
            values_.insert(it.key(), it.value());
        }
    }
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isBool()) {
        return std::nullopt;
    }
    return value.toBool();
}

bool PreferencesStore::contains(const QString& key) const {
    return values_.contains(key);
}

QStringList PreferencesStore::keys() const {
    return values_.keys();
}

QCoro::Task<bool> PreferencesStore::setString(QString key, QString value) {
    values_.insert(key, value);
    co_return persist(key);
}

QCoro::Task<bool> PreferencesStore::setBool(QString key, bool value) {
    values_.insert(key, value);
    co_return persist(key);
}

QCoro::Task<bool> PreferencesStore::remove(QString key) {
    values_.remove(key);
    co_return persist(key);
}

bool PreferencesStore::persist(const QString& key) {
    if (!QDir().mkpath(folder())) {
        return false;
    }
    // QSaveFile writes a temporary file in the same folder, flushes it to disk on commit and
    // renames it over the target; when it is destroyed uncommitted the temporary goes away.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray content = QJsonDocument(values_).toJson(QJsonDocument::Compact);
    if (file.write(content) != content.size() || !file.flush()) {
        return false;
    }
    if (beforeReplace_) {
        beforeReplace_(key);
    }
    if (!file.commit()) {
        return false;
    }
    // The subscription holds the servers' pre-shared keys: only the user may read the file.
    // Later replacements keep these permissions.
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (QFile::permissions(filePath_) & kOthers) {
        QFile::setPermissions(filePath_, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}

PreferencesOpener defaultPreferencesOpener() {
    return [] { return PreferencesStore::openDefault(); };
}

}  // namespace quorv::app
