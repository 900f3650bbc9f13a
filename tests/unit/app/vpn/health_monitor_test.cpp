// The health monitor with scripted status answers, a short period and the real event loop.
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/services/windows_vpn_health_monitor.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

using namespace std::chrono_literals;
using Status = std::optional<bool>;

// Drives a WindowsVpnHealthMonitor whose callbacks all record into the fixture: status answers
// come from script_, the output fetch returns fixed text, the stop can be made to throw, the
// unhealthy handler clears connected_, log lines go to log_, and checks run every 10 ms while
// connected_ && !processing_.
class HealthMonitorTest : public ::testing::Test {
protected:
    HealthMonitorTest()
        : monitor_(
              [this]() -> QCoro::Task<Status> {
                  ++statusQueries_;
                  // Read before the hook runs and before this query's answer exists, so it shows
                  // the count left by the previous answer.
                  countsAtQuery_.push_back(monitor_.consecutiveFailures());
                  if (onStatus_) {
                      onStatus_(statusQueries_);
                  }
                  // The last entry is never popped, so it repeats for every later query.
                  const Status next = script_.front();
                  if (script_.size() > 1) {
                      script_.pop_front();
                  }
                  // Answered later, as the host does; nothing of the fixture is touched after.
                  co_await QCoro::sleepFor(1ms);
                  co_return next;
              },
              [this]() -> QCoro::Task<QString> {
                  ++errorQueries_;
                  if (onGetError_) {
                      onGetError_();
                  }
                  co_await QCoro::sleepFor(5ms);
                  co_return QStringLiteral("FATAL sing-box lost\n");
              },
              [this]() -> QCoro::Task<> {
                  ++stops_;
                  // Read before the sleep, so the flag's value when the stop is called decides
                  // whether it throws.
                  const bool fails = stopFails_;
                  co_await QCoro::sleepFor(1ms);
                  if (fails) {
                      throw std::runtime_error("stop refused");
                  }
              },
              [this] {
                  ++unhealthy_;
                  // Clearing connected_ makes the check predicate false, so no further checks act.
                  connected_ = false;
              },
              [this](const QString& line) { log_.append(line); },
              [this] { return connected_ && !processing_; }, 10ms) {}

    ~HealthMonitorTest() override {
        // No check may outlive the fixture it reports to.
        monitor_.stop();
        waitUntil([&] { return !monitor_.isChecking(); });
    }

    // Waits for that many status answers to be fully handled.
    bool ticks(int count) {
        return waitUntil([&] { return statusQueries_ >= count && !monitor_.isChecking(); });
    }

    std::deque<Status> script_{true};
    int statusQueries_ = 0;
    int errorQueries_ = 0;
    int stops_ = 0;
    int unhealthy_ = 0;
    bool stopFails_ = false;
    bool connected_ = true;
    bool processing_ = false;
    std::function<void()> onGetError_;
    std::function<void(int query)> onStatus_;
    // The failure count each status query found: the outcome of the query before it.
    std::vector<int> countsAtQuery_;
    QStringList log_;
    WindowsVpnHealthMonitor monitor_;
};

TEST_F(HealthMonitorTest, TwoFalsesInARowStopSingBoxAndDisconnect) {
    // Query 1 is true, query 2 false (count 1), query 3 false (count 2), which acts: one output
    // fetch, one stop, one unhealthy call, and the monitor stops under a newer generation.
    script_ = {true, false, false};
    monitor_.start();
    const int generation = monitor_.generation();
    ASSERT_TRUE(waitUntil([&] { return unhealthy_ > 0 && !monitor_.isChecking(); }));
    EXPECT_EQ(statusQueries_, 3);
    EXPECT_EQ(errorQueries_, 1);
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(unhealthy_, 1);
    EXPECT_FALSE(monitor_.isRunning());
    EXPECT_GT(monitor_.generation(), generation);
    EXPECT_EQ(log_, QStringList({"Windows VPN失去就绪状态，sing-box输出:\nFATAL sing-box lost\n"}));
}

TEST_F(HealthMonitorTest, AFailedStopIsLoggedAndTheServiceStillDisconnects) {
    // The single false repeats, so query 2 is the second false in a row; the stop then throws and
    // its message ends up in the log.
    script_ = {false};
    stopFails_ = true;
    monitor_.start();
    ASSERT_TRUE(waitUntil([&] { return unhealthy_ > 0 && !monitor_.isChecking(); }));
    EXPECT_EQ(stops_, 1);
    EXPECT_FALSE(monitor_.isRunning());
    EXPECT_EQ(log_.last(), QStringLiteral("清理失效的Windows VPN进程失败: stop refused"));
}

TEST_F(HealthMonitorTest, ATrueInBetweenResetsTheCount) {
    // The counts found are 0, 1, 0, 1: each true resets the run. The last true then repeats, and
    // six ticks show that nothing acts later.
    script_ = {false, true, false, true};
    monitor_.start();
    ASSERT_TRUE(ticks(6));
    EXPECT_EQ(std::vector<int>(countsAtQuery_.begin(), countsAtQuery_.begin() + 4),
              std::vector<int>({0, 1, 0, 1}));
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(unhealthy_, 0);
    EXPECT_TRUE(monitor_.isRunning());
}

TEST_F(HealthMonitorTest, FailedQueriesNeverAct) {
    // A failed answer between two falses keeps them from counting as two in a row; the script ends
    // on a repeating nullopt and the count finishes at 0.
    script_ = {false, std::nullopt, false, std::nullopt};
    monitor_.start();
    ASSERT_TRUE(ticks(12));
    EXPECT_EQ(errorQueries_, 0);
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(unhealthy_, 0);
    EXPECT_EQ(monitor_.consecutiveFailures(), 0);
    EXPECT_TRUE(monitor_.isRunning());
}

TEST_F(HealthMonitorTest, ADisconnectWhileTheOutputIsFetchedEndsTheCheckQuietly) {
    script_ = {false};
    // The user's disconnect begins while the check awaits sing-box's output.
    onGetError_ = [this] { processing_ = true; };
    monitor_.start();
    // Exactly one output fetch happened, and the check then ended with nothing stopped, reported
    // or logged.
    ASSERT_TRUE(waitUntil([&] { return errorQueries_ == 1 && !monitor_.isChecking(); }));
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(unhealthy_, 0);
    EXPECT_TRUE(log_.isEmpty());
}

TEST_F(HealthMonitorTest, AStopWhileTheStatusIsAwaitedEndsTheCheckQuietly) {
    script_ = {false, false, true};
    // The second false is on its way when the tunnel is stopped and a new one started.
    onStatus_ = [this](int query) {
        // The stop and start happen while query 2 awaits its answer; that false belongs to the old
        // run, so query 3 still finds a count of 0.
        if (query == 2) {
            monitor_.stop();
            monitor_.start();
        }
    };
    monitor_.start();
    ASSERT_TRUE(ticks(4));
    EXPECT_EQ(countsAtQuery_[2], 0);  // the stale false was not counted
    EXPECT_EQ(errorQueries_, 0);
    EXPECT_EQ(unhealthy_, 0);
    EXPECT_TRUE(monitor_.isRunning());
}

TEST_F(HealthMonitorTest, StartOnARunningMonitorKeepsItsState) {
    script_ = {false, false};
    monitor_.start();
    const int generation = monitor_.generation();
    int generationAfter = 0;
    int failuresAfter = 0;
    // A start from inside query 2, while running, keeps the generation and the count of 1 from
    // query 1's false.
    onStatus_ = [&](int query) {
        if (query == 2) {
            monitor_.start();
            generationAfter = monitor_.generation();
            failuresAfter = monitor_.consecutiveFailures();
        }
    };
    // The kept count makes the second false the one that acts.
    ASSERT_TRUE(waitUntil([&] { return unhealthy_ == 1 && !monitor_.isChecking(); }));
    EXPECT_EQ(statusQueries_, 2);
    EXPECT_EQ(generationAfter, generation);
    EXPECT_EQ(failuresAfter, 1);
}

TEST_F(HealthMonitorTest, StopIsHarmlessWhenStopped) {
    monitor_.stop();
    monitor_.stop();
    EXPECT_FALSE(monitor_.isRunning());
    EXPECT_EQ(monitor_.generation(), 2);
    // After repeated stops on an idle monitor, a start still runs it.
    monitor_.start();
    EXPECT_TRUE(monitor_.isRunning());
    EXPECT_EQ(monitor_.generation(), 3);
}

// Answers false only after 20 ms and marks that it did, so the answer lands after the monitor
// below is destroyed.
QCoro::Task<Status> answerLater(bool& answered) {
    co_await QCoro::sleepFor(20ms);
    answered = true;
    co_return false;
}

TEST(HealthMonitorLifetimeTest, DestroyedWhileACheckAwaitsTheHost) {
    bool answered = false;
    // A 1 ms period and an always-true predicate make the first check start almost at once.
    auto monitor = std::make_unique<WindowsVpnHealthMonitor>(
        [&answered] { return answerLater(answered); },
        []() -> QCoro::Task<QString> { co_return QString(); }, []() -> QCoro::Task<> { co_return; },
        [] {}, [](const QString&) {}, [] { return true; }, 1ms);
    monitor->start();
    ASSERT_TRUE(waitUntil([&] { return monitor->isChecking(); }));
    // Destroyed while its check awaits answerLater; the test expects that answer still to arrive
    // afterwards.
    monitor.reset();
    EXPECT_TRUE(waitUntil([&] { return answered; }));
}

}  // namespace
}  // namespace quorv::app::testing
