#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>

#include "engine/task_runner.h"

namespace quorv::app {

// Runs tasks on a QObject's thread through that thread's event loop. Once the object is gone,
// posted tasks are dropped: their closures are destroyed without running. Thread-safe.
class QtTaskRunner final : public engine::TaskRunner {
public:
    explicit QtTaskRunner(QObject* target);
    ~QtTaskRunner() override;

    QtTaskRunner(const QtTaskRunner&) = delete;
    QtTaskRunner& operator=(const QtTaskRunner&) = delete;

    void post(Task task) override;
    bool runsTasksOnCurrentThread() const override;

private:
    struct Target;

    std::shared_ptr<Target> target_;
    QMetaObject::Connection watch_;
};

}  // namespace quorv::app
