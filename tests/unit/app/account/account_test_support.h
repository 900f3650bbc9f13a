#pragma once

#include <QCoro/QCoroTask>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "app/utils/preferences_store.h"
#include "tests/support/event_loop.h"

namespace quorv::app::testing {

// The message of the error a task ends with; "" when it succeeds.
template <typename Task>
QString failureOf(Task task) {
    try {
        run(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// A private preferences folder per test.
class StoreFixture : public ::testing::Test {
protected:
    QString storePath() const { return folder_.filePath(QStringLiteral("preferences.json")); }
    QString folder() const { return folder_.path(); }

    std::shared_ptr<PreferencesStore> store(PreferencesStore::BeforeReplaceHook hook = {}) {
        if (!store_) {
            store_ = std::make_shared<PreferencesStore>(storePath(), std::move(hook));
        }
        return store_;
    }
    PreferencesOpener opener() {
        auto shared = store();
        return [shared]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> { co_return shared; };
    }
    // A fresh store on the same file, as the next run of the program would see it.
    PreferencesStore reopen() const { return PreferencesStore(storePath()); }

    QTemporaryDir folder_;
    std::shared_ptr<PreferencesStore> store_;
};

}  // namespace quorv::app::testing
