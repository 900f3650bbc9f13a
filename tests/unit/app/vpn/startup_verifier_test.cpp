// The start-up verifier with a scripted readiness query and a wait that only records itself.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "app/services/windows_vpn_startup_verifier.h"
#include "tests/unit/app/vpn/vpn_test_support.h"

namespace quorv::app::testing {
namespace {

using namespace std::chrono_literals;
using Readiness = std::optional<WindowsVpnReadiness>;

// Builds verifiers whose readiness comes from script_ and whose log lines go to log_, with a 2000
// ms interval. The injected wait only records the duration it was asked for, so tests take no real
// time.
class StartupVerifierTest : public ::testing::Test {
protected:
    // Answers the scripted readiness in turn; the last one repeats.
    WindowsVpnStartupVerifier verifier(std::deque<Readiness> script, int attempts = 30) {
        script_ = std::move(script);
        return WindowsVpnStartupVerifier(
            [this]() -> QCoro::Task<Readiness> {
                ++queries_;
                Readiness next = script_.front();
                // The last entry is never popped, so it repeats for every later query.
                if (script_.size() > 1) {
                    script_.pop_front();
                }
                co_return next;
            },
            [this](const QString& line) { log_.append(line); }, 2000ms, attempts,
            [this](std::chrono::milliseconds wait) -> QCoro::Task<> {
                waits_.push_back(wait);
                co_return;
            });
    }

    std::deque<Readiness> script_;
    int queries_ = 0;
    QStringList log_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(StartupVerifierTest, ReadyOnTheThirdAttempt) {
    // The fields in the order the log prints them: process, api, tun, routes.
    const WindowsVpnReadiness starting{true, false, false, false};
    auto subject = verifier({starting, starting, WindowsVpnReadiness{true, true, true, true}});
    EXPECT_TRUE(run(subject.waitUntilReady()));
    EXPECT_EQ(queries_, 3);
    // One 2000 ms wait before each of the three queries.
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>(3, 2000ms));
    EXPECT_EQ(log_,
              QStringList({
                  "Windows VPN启动状态 (1/30): process=true, api=false, tun=false, routes=false",
                  "Windows VPN启动状态 (2/30): process=true, api=false, tun=false, routes=false",
                  "Windows VPN启动状态 (3/30): process=true, api=true, tun=true, routes=true",
              }));
}

TEST_F(StartupVerifierTest, DeadProcessEndsAtOnce) {
    // process=false ends the wait after one query, even though api, tun and routes are all true.
    auto subject = verifier({WindowsVpnReadiness{false, true, true, true}});
    EXPECT_FALSE(run(subject.waitUntilReady()));
    EXPECT_EQ(queries_, 1);
    EXPECT_EQ(waits_.size(), 1u);  // the wait comes before the first query too
    EXPECT_EQ(log_, QStringList({"Windows VPN启动状态 (1/30): process=false, api=true, "
                                 "tun=true, routes=true"}));
}

TEST_F(StartupVerifierTest, FailedQueriesKeepWaitingUntilTheAttemptsRunOut) {
    // A repeating nullopt logs the failed-check line with its attempt number on every one of 30
    // attempts, then gives up.
    auto subject = verifier({std::nullopt});
    EXPECT_FALSE(run(subject.waitUntilReady()));
    EXPECT_EQ(queries_, 30);
    EXPECT_EQ(waits_.size(), 30u);
    ASSERT_EQ(log_.size(), 30);
    for (int attempt = 1; attempt <= 30; ++attempt) {
        EXPECT_EQ(log_[attempt - 1],
                  QStringLiteral("Windows VPN启动状态检查失败 (%1/30)，继续等待").arg(attempt));
    }
}

TEST_F(StartupVerifierTest, AFailedQueryInBetweenDoesNotEndTheWait) {
    // Five attempts; a failed query, a partly ready answer, another failed query, then a full
    // ready one: ready on query 4.
    auto subject = verifier({std::nullopt, WindowsVpnReadiness{true, true, false, false},
                             std::nullopt, WindowsVpnReadiness{true, true, true, true}},
                            5);
    EXPECT_TRUE(run(subject.waitUntilReady()));
    EXPECT_EQ(queries_, 4);
    EXPECT_EQ(log_.first(), QStringLiteral("Windows VPN启动状态检查失败 (1/5)，继续等待"));
}

TEST_F(StartupVerifierTest, AliveButNeverReadyGivesUpAfterTheLastAttempt) {
    // Process, api and tun are up but routes never are, so all four attempts are used before it
    // returns false.
    auto subject = verifier({WindowsVpnReadiness{true, true, true, false}}, 4);
    EXPECT_FALSE(run(subject.waitUntilReady()));
    EXPECT_EQ(queries_, 4);
    // Each call starts again at attempt 1.
    log_.clear();
    EXPECT_FALSE(run(subject.waitUntilReady()));
    EXPECT_TRUE(log_.first().startsWith(QStringLiteral("Windows VPN启动状态 (1/4)")));
}

TEST_F(StartupVerifierTest, TheTimerWaitReallyWaits) {
    // The default wait is a timer on the event loop: a verifier with it still finishes.
    WindowsVpnStartupVerifier subject(
        []() -> QCoro::Task<Readiness> {
            co_return WindowsVpnReadiness{true, true, true, true};
        },
        [](const QString&) {}, 1ms, 3);
    EXPECT_TRUE(run(subject.waitUntilReady()));
}

}  // namespace
}  // namespace quorv::app::testing
