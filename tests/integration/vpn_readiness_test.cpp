// Readiness with the stand-in's real TUN device, routes and control port, inside this test's
// own network namespace (Windows: no TUN adapter, only the process and the control port).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/integration/vpn_test_fixture.h"

namespace quorv::test {
namespace {

using engine::EncodableValue;
using Flags = std::map<std::string, bool>;

// Builds the map ReadinessOf returns, keyed by the four flags, so expectations compare every flag
// at once.
Flags MakeFlags(bool process, bool api, bool tun, bool routes) {
    return {{"process", process}, {"api", api}, {"tun", tun}, {"routes", routes}};
}

// Each test runs only after QUORV_REQUIRE_PRIVATE_NETWORK has passed and with the fake sing-box
// installed under the preferred suffix.
class VpnReadinessTest : public VpnTestFixture {
protected:
    void SetUp() override {
        QUORV_REQUIRE_PRIVATE_NETWORK();
        folder_.installSingBox();
    }

    // Each call is a fresh encoded get_vpn_readiness, sent through the host thread like any window
    // call.
    Flags readiness() { return ReadinessOf(host().call("get_vpn_readiness")); }

    // The stand-in brings its pieces up by itself; waits until the flags settle on the expected
    // ones, and answers the last flags seen.
    Flags settle(const Flags& expected) {
        Flags last;
        // Eventually's result is ignored: on a timeout the last flags seen are returned, so the
        // caller's EXPECT_EQ prints which flags never settled.
        Eventually([&] {
            last = readiness();
            return last == expected;
        });
        return last;
    }
};

#ifndef _WIN32
TEST_F(VpnReadinessTest, ReadyStandInReachesAllFourFlagsAndStopClearsThem) {
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_EQ(settle(MakeFlags(true, true, true, true)), MakeFlags(true, true, true, true));
    // Status is true only here, with all four flags up; every case below that lacks a flag expects
    // false.
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(true)));
    EXPECT_NE(log().find("VPN readiness: process=true, api=true, tun=true, routes=true"),
              std::string::npos);

    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    // No settle here: stop_vpn must already have cleared every flag when it replies.
    EXPECT_EQ(readiness(), MakeFlags(false, false, false, false));
}

struct ScenarioCase {
    const char* name;
    std::vector<const char*> variables;
    Flags expected;
};

// Without TUN the routes flag is cleared as well, because routes are expected only with a device.
// Each case stops before the next one starts.
TEST_F(VpnReadinessTest, EachMissingPieceClearsOnlyItsFlags) {
    const std::vector<ScenarioCase> cases = {
        {"no routes", {"QUORV_FAKE_SINGBOX_NO_ROUTES"}, MakeFlags(true, true, true, false)},
        {"no listener", {"QUORV_FAKE_SINGBOX_NO_LISTENER"}, MakeFlags(true, false, true, true)},
        {"no TUN", {"QUORV_FAKE_SINGBOX_NO_TUN"}, MakeFlags(true, true, false, false)},
        {"nothing but the process",
         {"QUORV_FAKE_SINGBOX_NO_TUN", "QUORV_FAKE_SINGBOX_NO_LISTENER"},
         MakeFlags(true, false, false, false)},
    };
    for (const ScenarioCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Scoped to one iteration, so its variables are cleared before the next case's start.
        FakeSingBoxEnvironment scenario;
        for (const char* variable : test.variables) {
            scenario.set(variable, "1");
        }
        ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
        EXPECT_EQ(settle(test.expected), test.expected);
        EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
        EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    }
}

// The fake sing-box is asked to become ready only after a delay, so the first readiness call right
// after start sees the process and nothing else.
TEST_F(VpnReadinessTest, SlowStandInIsRunningBeforeItIsReady) {
    fake_.set("QUORV_FAKE_SINGBOX_READY_AFTER", "3");
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    // The stability wait is much shorter than the stand-in's delay.
    EXPECT_EQ(readiness(), MakeFlags(true, false, false, false));
    EXPECT_EQ(settle(MakeFlags(true, true, true, true)), MakeFlags(true, true, true, true));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}

TEST_F(VpnReadinessTest, ExitedChildIsNotReadyEvenWhileStillManaged) {
    // The fake sing-box exits shortly after starting. The manager still holds it, since stop_vpn
    // still succeeds, yet every flag must drop to false.
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "1");
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_EQ(settle(MakeFlags(false, false, false, false)), MakeFlags(false, false, false, false));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
}
#else
// Windows has no TUN adapter here, so tun and routes stay false and status stays false even while
// the process and the API are up.
TEST_F(VpnReadinessTest, WithoutATunAdapterOnlyProcessAndApiAreTrue) {
    ASSERT_TRUE(IsSuccess(start(), EncodableValue()));
    EXPECT_EQ(settle(MakeFlags(true, true, false, false)), MakeFlags(true, true, false, false));
    EXPECT_TRUE(IsSuccess(host().call("get_vpn_status"), EncodableValue(false)));
    EXPECT_TRUE(IsSuccess(host().call("stop_vpn"), EncodableValue()));
    EXPECT_EQ(readiness(), MakeFlags(false, false, false, false));
}
#endif

}  // namespace
}  // namespace quorv::test
