#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/utils/errors.h"

namespace quorv::app {

class AppLog;

class PreferencesWriteError : public AppError {
public:
    using AppError::AppError;
};

// The per-user key-value store of texts and booleans, kept as one JSON object in a file that
// only the user can open. Every write changes the in-memory copy first, then replaces the whole
// file atomically (a temporary file beside it, flushed to disk, renamed over the old one), so
// that an interrupted write leaves the old or the new file.
class PreferencesStore {
public:
    static constexpr const char* kFileName = "preferences.json";

    // Called after the new content is on disk under the temporary name and before the rename,
    // with the keys that write changes. Tests use it to interrupt or fail a write.
    using BeforeReplaceHook = std::function<void(const QStringList& keys)>;

    // Changes to several keys that reach the file together, in one replacement.
    class Batch {
    public:
        void setString(const QString& key, const QString& value);
        void setBool(const QString& key, bool value);
        void remove(const QString& key);

    private:
        friend class PreferencesStore;
        struct Change {
            QString key;
            std::optional<QJsonValue> value;  // nothing: remove the key
        };
        std::vector<Change> changes_;
    };

    // log: where a file that cannot be read is reported; none for tests that need no report.
    explicit PreferencesStore(QString filePath, BeforeReplaceHook beforeReplace = {},
                              AppLog* log = nullptr);

    const QString& filePath() const { return filePath_; }
    QString folder() const;

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Applies the changes in their order to the in-memory copy and writes the file once. When
    // the file cannot be replaced, the in-memory copy goes back to what it held before, the file
    // keeps its previous content and PreferencesWriteError (or what the hook threw) is passed on.
    QCoro::Task<> commit(Batch batch);

    // One key each. A failed disk write is reported as a false result; the in-memory copy keeps
    // the new value.
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> remove(QString key);

private:
    void load();
    // Throws PreferencesWriteError, or passes on what the hook throws.
    void persist(const QStringList& keys);
    bool persistOrFalse(const QString& key);

    QString filePath_;
    BeforeReplaceHook beforeReplace_;
    AppLog* log_;
    QJsonObject values_;
};

// How services reach their store: the default opens the per-user store; tests pass their own.
// (app/services/user_preferences.h has the process's own.)
using PreferencesOpener = std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()>;

}  // namespace quorv::app
