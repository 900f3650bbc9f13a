/*
 * Opens the per-user preferences store once and hands every caller the same shared instance,
 * placing its file in the folder the logger reports. The folder lookup is awaited, so a second
 * null check stops two overlapping first calls from each making a store.
 */
#include "app/services/user_preferences.h"

#include "app/services/logger_service.h"

namespace quorv::app {

QCoro::Task<std::shared_ptr<PreferencesStore>> openUserPreferences() {
    static std::shared_ptr<PreferencesStore> store;
    if (!store) {
        const QString folder = co_await LoggerService::getlogDir();
        // Another caller may have created the store while this one was suspended on the folder
        // lookup.
        if (!store) {
            store = std::make_shared<PreferencesStore>(
                folder + QLatin1Char('/') + QLatin1String(PreferencesStore::kFileName),
                PreferencesStore::BeforeReplaceHook(), &LoggerService::appLog());
        }
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    co_return std::shared_ptr<PreferencesStore>(store);
}

PreferencesOpener defaultPreferencesOpener() {
    return [] { return openUserPreferences(); };
}

}  // namespace quorv::app
