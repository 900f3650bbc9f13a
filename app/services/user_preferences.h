#pragma once

#include <QCoro/QCoroTask>

#include <memory>

#include "app/utils/preferences_store.h"

namespace quorv::app {

// The per-user preferences store, in the folder the logs use; opened on first use and shared by
// the whole process.
QCoro::Task<std::shared_ptr<PreferencesStore>> openUserPreferences();
// How services reach their store unless a test passes its own.
PreferencesOpener defaultPreferencesOpener();

}  // namespace quorv::app
