#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorv::app {

// The per-user key-value store of texts and booleans, kept as one JSON object in a file.
// Every write changes the in-memory copy first, then replaces the whole file atomically (a
// temporary file beside it, flushed to disk, renamed over the old one), so that an
// interrupted write leaves the old or the new file. A failed disk write is reported as a
// false result; the in-memory copy keeps the new value.
class PreferencesStore {
public:
    static constexpr const char* kFileName = "preferences.json";

    // Called after the new content is on disk under the temporary name and before the rename.
    // Tests use it to interrupt or fail a write.
    using BeforeReplaceHook = std::function<void(const QString& key)>;

    explicit PreferencesStore(QString filePath, BeforeReplaceHook beforeReplace = {});

    // The store of the per-user folder, opened on first use and shared by the whole process.
    static QCoro::Task<std::shared_ptr<PreferencesStore>> openDefault();

    const QString& filePath() const { return filePath_; }
    QString folder() const;

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> remove(QString key);

private:
    void load();
    bool persist(const QString& key);

    QString filePath_;
    BeforeReplaceHook beforeReplace_;
    QJsonObject values_;
};

// How services reach their store: the default opens the per-user store; tests pass their own.
using PreferencesOpener = std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()>;

PreferencesOpener defaultPreferencesOpener();

}  // namespace quorv::app
