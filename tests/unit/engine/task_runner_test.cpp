/*
 * Tests ThreadTaskRunner. Tasks run in posting order on a thread of the runner's own, and a task
 * posted from inside a task runs after the current one. Destroying the runner still runs the tasks
 * already queued, even when a task of its own does the destroying.
 */
#include "engine/task_runner.h"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace quorv::engine {
namespace {

TEST(ThreadTaskRunner, RunsTasksInOrderOnItsOwnThread) {
    ThreadTaskRunner runner;
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) {
        runner.post([&order, i] { order.push_back(i); });
    }
    std::promise<std::pair<std::thread::id, bool>> seen;
    runner.post([&] {
        seen.set_value({std::this_thread::get_id(), runner.runsTasksOnCurrentThread()});
    });
    // Blocks until the last posted task runs. Tasks run in order, so all 100 pushes are finished
    // and order can be read without a lock.
    const auto [threadId, insideRunner] = seen.get_future().get();

    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    EXPECT_NE(threadId, std::this_thread::get_id());
    EXPECT_TRUE(insideRunner);
    EXPECT_FALSE(runner.runsTasksOnCurrentThread());
}

TEST(ThreadTaskRunner, TaskPostedFromItsOwnThreadRunsAfterTheCurrentOne) {
    ThreadTaskRunner runner;
    std::vector<std::string> events;
    std::promise<void> done;
    // The inner post comes before "outer" is pushed yet runs after it, so posting from the
    // runner's thread queues the task instead of running it inline.
    runner.post([&] {
        runner.post([&] {
            events.push_back("inner");
            done.set_value();
        });
        events.push_back("outer");
    });
    done.get_future().get();
    EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner"}));
}

// The first task holds the thread until the gate opens, so the ten increments are still queued
// when reset() begins on another thread. ran reaches 10 only if destruction waits for them.
TEST(ThreadTaskRunner, DestructionRunsTheQueuedTasksBeforeReturning) {
    auto runner = std::make_unique<ThreadTaskRunner>();
    std::promise<void> gate;
    runner->post([opened = gate.get_future().share()] { opened.wait(); });
    std::atomic<int> ran = 0;
    for (int i = 0; i < 10; ++i) {
        runner->post([&ran] { ++ran; });
    }
    std::thread destroyer([&runner] { runner.reset(); });
    gate.set_value();
    destroyer.join();
    EXPECT_EQ(ran, 10);
}

// reset() runs inside the runner's own first task, and the second task must still run after it.
TEST(ThreadTaskRunner, CanBeDestroyedByItsOwnTask) {
    auto runner = std::make_unique<ThreadTaskRunner>();
    std::promise<void> gate;
    std::promise<void> queuedRan;
    runner->post([&runner, opened = gate.get_future().share()] {
        opened.wait();
        runner.reset();
    });
    runner->post([&queuedRan] { queuedRan.set_value(); });
    gate.set_value();
    queuedRan.get_future().get();
    EXPECT_EQ(runner, nullptr);
}

}  // namespace
}  // namespace quorv::engine
