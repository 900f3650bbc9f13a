#include "app/channel/qt_task_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorv::app {
namespace {

// Runs the current thread's event loop until everything posted to `target` so far has run.
void processPosted(QObject* target) {
    QEventLoop loop;
    QMetaObject::invokeMethod(
        target, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    loop.exec();
}

TEST(QtTaskRunner, RunsTasksOnTheTargetsThread) {
    QThread worker;
    worker.start();
    QObject target;
    target.moveToThread(&worker);
    QtTaskRunner runner(&target);

    std::promise<std::pair<QThread*, bool>> seen;
    runner.post([&] {
        seen.set_value({QThread::currentThread(), runner.runsTasksOnCurrentThread()});
    });
    const auto [thread, inside] = seen.get_future().get();
    EXPECT_EQ(thread, &worker);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(runner.runsTasksOnCurrentThread());

    worker.quit();
    worker.wait();
}

TEST(QtTaskRunner, QueuesEvenWhenPostedFromTheTargetsThread) {
    QObject target;
    QtTaskRunner runner(&target);
    std::vector<int> order;
    runner.post([&order] { order.push_back(2); });
    order.push_back(1);
    processPosted(&target);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(QtTaskRunner, DropsTasksOnceTheTargetIsGone) {
    auto target = std::make_unique<QObject>();
    QtTaskRunner runner(target.get());
    auto token = std::make_shared<int>(0);
    bool ran = false;
    runner.post([token, &ran] { ran = true; });
    target.reset();
    EXPECT_EQ(token.use_count(), 1) << "the queued closure must die with its target";

    runner.post([token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 1) << "a closure posted afterwards must be dropped at once";
    EXPECT_FALSE(runner.runsTasksOnCurrentThread());

    QObject other;
    processPosted(&other);
    EXPECT_FALSE(ran);
}

// Posts race with the target's destruction on its own thread: every closure either runs or is
// destroyed, and none is delivered to a dead object (run under a sanitizer to see the latter).
TEST(QtTaskRunner, PostsRacingTheTargetsDestructionAreSafe) {
    auto target = std::make_unique<QObject>();
    QtTaskRunner runner(target.get());
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran = 0;
    std::promise<void> started;
    std::thread poster([&] {
        for (int i = 0; i < 2000; ++i) {
            runner.post([token, &ran] { ++ran; });
            if (i == 100) {
                started.set_value();
            }
        }
    });
    started.get_future().wait();
    QCoreApplication::processEvents();  // runs at least the first 101
    target.reset();
    poster.join();
    QObject other;
    processPosted(&other);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_GE(ran, 101);
}

}  // namespace
}  // namespace quorv::app
