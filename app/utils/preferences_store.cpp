/*
 * Keeps text and boolean preferences in a QJsonObject, loaded once at construction, and rewrites
 * the whole object into one owner-only file on each change. Getters read only the in-memory copy.
 * The single-key setters change memory, then persist through persistOrFalse. commit applies a
 * Batch in order, persists once with the keys it touched, and restores memory if that throws.
 * persist calls the before-replace hook from inside the platform file replacement.
 */
#include "app/utils/preferences_store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <filesystem>
#include <string_view>

#include "app/platform/owner_only_file.h"
#include "app/utils/app_log.h"

namespace quorv::app {

PreferencesStore::PreferencesStore(QString filePath, BeforeReplaceHook beforeReplace, AppLog* log)
    : filePath_(std::move(filePath)), beforeReplace_(std::move(beforeReplace)), log_(log) {
    // A missing, unreadable or invalid file leaves the store empty rather than failing
    // construction.
    load();
}

QString PreferencesStore::folder() const {
    return QFileInfo(filePath_).absolutePath();
}

void PreferencesStore::load() {
    QFile file(filePath_);
    // No file yet is the first-run case, so it starts empty without a warning.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (log_ != nullptr) {
            log_->w(QStringLiteral("[PreferencesStore] 无法读取 ") + filePath_);
        }
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A top-level array or scalar counts as broken too; the next write replaces the file with only
    // what is set afterwards.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (log_ != nullptr) {
            log_->w(QStringLiteral("[PreferencesStore] 文件内容无效，按空存储处理: ") + filePath_);
        }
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
    // A missing key gives an undefined QJsonValue, so both an absent key and one of the other type
    // give nullopt.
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

void PreferencesStore::Batch::setString(const QString& key, const QString& value) {
    changes_.push_back(Change{key, QJsonValue(value)});
}

void PreferencesStore::Batch::setBool(const QString& key, bool value) {
    changes_.push_back(Change{key, QJsonValue(value)});
}

void PreferencesStore::Batch::remove(const QString& key) {
    changes_.push_back(Change{key, std::nullopt});
}

QCoro::Task<> PreferencesStore::commit(Batch batch) {
    // A full copy taken before any change, so a failed write restores every key of the batch at
    // once.
    const QJsonObject before = values_;
    QStringList keys;
    for (const Batch::Change& change : batch.changes_) {
        if (change.value) {
            values_.insert(change.key, *change.value);
        } else {
            values_.remove(change.key);
        }
        // Keys reach the hook once each, in the order they were first touched. For example, set a,
        // set b, remove a passes [a, b], and the file then holds b but no a.
        if (!keys.contains(change.key)) {
            keys.append(change.key);
        }
    }
    try {
        persist(keys);
    } catch (...) {
        // The caller reports the failure; the values it did not store must not stay in use.
        values_ = before;
        throw;
    }
    co_return;
}

QCoro::Task<bool> PreferencesStore::setString(QString key, QString value) {
    values_.insert(key, value);
    co_return persistOrFalse(key);
}

QCoro::Task<bool> PreferencesStore::setBool(QString key, bool value) {
    values_.insert(key, value);
    co_return persistOrFalse(key);
}

QCoro::Task<bool> PreferencesStore::remove(QString key) {
    // Removing an absent key still rewrites the file.
    values_.remove(key);
    co_return persistOrFalse(key);
}

bool PreferencesStore::persistOrFalse(const QString& key) {
    try {
        persist(QStringList{key});
    } catch (const PreferencesWriteError&) {
        return false;
    }
    return true;
}

void PreferencesStore::persist(const QStringList& keys) {
    // The whole object is written every time, so after a successful write the file matches memory.
    const QByteArray content = QJsonDocument(values_).toJson(QJsonDocument::Compact);
    // It holds the protected password and the servers' pre-shared keys: owner-only from the
    // moment it exists.
    try {
        platform::createOwnerOnlyFolders(std::filesystem::path(folder().toStdU16String()));
        platform::replaceOwnerOnlyFile(
            std::filesystem::path(filePath_.toStdU16String()),
            std::string_view(content.constData(), size_t(content.size())), [&] {
                if (beforeReplace_) {
                    beforeReplace_(keys);
                }
            });
    } catch (const platform::OwnerOnlyFileError& error) {
        throw PreferencesWriteError(QStringLiteral("偏好设置写入失败: ") +
                                    QString::fromUtf8(error.what()));
    }
}

}  // namespace quorv::app
