#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace quorv::engine {

// Runs closures on one particular thread.
class TaskRunner {
public:
    using Task = std::function<void()>;

    virtual ~TaskRunner() = default;

    // Queues the task; never runs it inline, so posting from the runner's own thread is fine.
    // A runner that can no longer run tasks destroys the closure instead of running it.
    // Tasks must not throw.
    virtual void post(Task task) = 0;
    virtual bool runsTasksOnCurrentThread() const = 0;
};

// Owns one thread that runs posted tasks in order.
//
// Destruction stops accepting tasks, lets the running task finish, runs the tasks already
// queued, then joins the thread. Tasks posted after destruction began (also by the queued tasks
// themselves) are dropped. Destroying the runner from one of its own tasks is allowed: the
// thread is then detached and finishes the queue on its own.
class ThreadTaskRunner final : public TaskRunner {
public:
    ThreadTaskRunner();
    ~ThreadTaskRunner() override;

    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

    void post(Task task) override;
    bool runsTasksOnCurrentThread() const override;

private:
    struct State;

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace quorv::engine
