// The host thread's start: a manager that cannot be built must reach the caller as an exception
// (the window then runs without the VPN channel), never end the process.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/host_runtime.h"

namespace quorv::host {
namespace {

TEST(HostRuntimeTest, ManagerThatCannotBeBuiltIsPassedOnToTheCaller) {
    const auto failing = []() -> std::unique_ptr<VpnManager> {
        throw std::runtime_error("no TUN driver");
    };
    try {
        HostRuntime runtime(failing);
        FAIL() << "the failure was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no TUN driver");
    }
    // The host thread is usable again afterwards: a later runtime starts normally.
    VpnManagerOptions options;
    options.installDirectory = ::testing::TempDir();
    EXPECT_NO_THROW(HostRuntime{options});
}

}  // namespace
}  // namespace quorv::host
