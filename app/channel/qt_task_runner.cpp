#include "app/channel/qt_task_runner.h"

#include <QThread>

#include <mutex>

namespace quorv::app {

// The object pointer is cleared from the object's destructor, under the same lock that post()
// holds while queuing; queued events die with the object, so nothing reaches a dead receiver.
struct QtTaskRunner::Target {
    std::mutex mutex;
    QObject* object = nullptr;
};

QtTaskRunner::QtTaskRunner(QObject* target) : target_(std::make_shared<Target>()) {
    target_->object = target;
    if (target != nullptr) {
        // Without a context object the slot runs directly, in the destroying thread.
        watch_ = QObject::connect(target, &QObject::destroyed, [state = target_] {
            std::lock_guard lock(state->mutex);
            state->object = nullptr;
        });
    }
}

QtTaskRunner::~QtTaskRunner() {
    QObject::disconnect(watch_);
}

void QtTaskRunner::post(Task task) {
    std::lock_guard lock(target_->mutex);
    if (target_->object != nullptr) {
        QMetaObject::invokeMethod(target_->object, std::move(task), Qt::QueuedConnection);
    }
}

bool QtTaskRunner::runsTasksOnCurrentThread() const {
    std::lock_guard lock(target_->mutex);
    return target_->object != nullptr && target_->object->thread() == QThread::currentThread();
}

}  // namespace quorv::app
