/*
 * Runs posted closures in order on one thread owned by ThreadTaskRunner. The queue, lock, wake
 * signal and stop flag live in a State that the runner and its thread share through a shared_ptr.
 */
#include "engine/task_runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorv::engine {

struct ThreadTaskRunner::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    bool stopping = false;

    void run() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                // The loop exits only when stopping is set and the queue is empty, so tasks queued
                // before destruction still run.
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) {
                    return;
                }
                task = std::move(queue.front());
                queue.pop_front();
            }
            // The task runs with the lock released, so it can call post on this runner without
            // deadlocking.
            task();
        }
    }
};

ThreadTaskRunner::ThreadTaskRunner() : state_(std::make_shared<State>()) {
    // The thread holds the state itself, so that a detached thread never outlives it.
    thread_ = std::thread([state = state_] { state->run(); });
    threadId_ = thread_.get_id();
}

ThreadTaskRunner::~ThreadTaskRunner() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // A thread cannot join itself, so when the destructor runs inside one of the runner's own
    // tasks it detaches instead.
    if (runsTasksOnCurrentThread()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void ThreadTaskRunner::post(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;  // the closure dies with the parameter, outside the lock
        }
        state_->queue.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

bool ThreadTaskRunner::runsTasksOnCurrentThread() const {
    return std::this_thread::get_id() == threadId_;
}

}  // namespace quorv::engine
