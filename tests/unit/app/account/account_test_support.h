#pragma once

#include <QCoro/QCoroTask>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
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

// Runs `update` in a child process on its own store of the file at `path`, and ends the child
// as a kill would, just before the rename of its killAt-th write of the file (counted from 1):
// the file then holds what the writes before it left. True when the child died there; false
// when the update finished with fewer writes.
inline bool killedAtWrite(const QString& path, int killAt,
                          const std::function<void(const PreferencesOpener&)>& update) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        int writes = 0;
        auto store = std::make_shared<PreferencesStore>(path, [&](const QStringList&) {
            if (++writes == killAt) {
                ::_exit(0);
            }
        });
        const PreferencesOpener opener =
            [store]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> { co_return store; };
        try {
            update(opener);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the update failed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    // Opens such a fresh store each time.
    PreferencesOpener freshOpener() const {
        return [path = storePath()]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
            co_return std::make_shared<PreferencesStore>(path);
        };
    }

    QTemporaryDir folder_;
    std::shared_ptr<PreferencesStore> store_;
};

}  // namespace quorv::app::testing
