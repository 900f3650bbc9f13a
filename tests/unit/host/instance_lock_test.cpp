/*
 * Tests InstanceLock, a named lock that one holder at a time may take. On Windows the name is a
 * mutex name, elsewhere a path to a lock file in a fresh folder. The fixture makes a new name for
 * every test, and the tests check that acquire succeeds for one holder only, that release or
 * destruction frees the name for the next, and that held() reports whether the lock is really
 * held.
 */
#include "host/platform/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorv::host::platform {
namespace {

// A name no other run (or earlier test) holds: a mutex name on Windows, a lock file in a fresh
// folder elsewhere.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static counter together with the steady-clock stamp and the process id keeps names
        // apart between tests in one run and across processes.
        static std::atomic<int> serial{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
        name_ = "QuorvdeskTest_InstanceLock_" + std::to_string(::GetCurrentProcessId()) + "_" +
                std::to_string(stamp) + "_" + std::to_string(serial++);
#else
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorv_instance_lock_" + std::to_string(::getpid()) + "_" +
                   std::to_string(stamp) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(folder_);
        name_ = (folder_ / "instance.lock").string();
#endif
    }

    void TearDown() override {
        // folder_ stays empty on Windows, where there is nothing on disk to remove.
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    std::string name_;
    std::filesystem::path folder_;
};

TEST_F(InstanceLockTest, OnlyOneHolderAtATimeAndFreeAgainAfterRelease) {
    InstanceLock first(name_);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.held());

    InstanceLock second(name_);
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.held());
    // Asking again while the first still holds it does not change the answer.
    EXPECT_FALSE(second.acquire());

    first.release();
    // A second release must be harmless, whether or not anything is still held.
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.acquire());
    EXPECT_TRUE(second.held());
    // Once second holds the name, first cannot take it back.
    EXPECT_FALSE(first.acquire());
}

TEST_F(InstanceLockTest, TheEndOfTheHolderFreesTheName) {
    {
        InstanceLock first(name_);
        ASSERT_TRUE(first.acquire());
    }
    InstanceLock next(name_);
    EXPECT_TRUE(next.acquire());
}

TEST_F(InstanceLockTest, DifferentNamesDoNotCollide) {
    InstanceLock first(name_);
    InstanceLock other(name_ + "_other");
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(other.acquire());
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(other.held());
}

#ifndef _WIN32
TEST_F(InstanceLockTest, ALockFileThatCannotBeMadeCountsAsFirstWithoutHoldingIt) {
    // The lock file's folder does not exist, so no file can be made; acquire still answers true,
    // counting as the first instance, while held() stays false.
    InstanceLock lock((folder_ / "missing" / "instance.lock").string());
    EXPECT_TRUE(lock.acquire());
    EXPECT_FALSE(lock.held());
}
#endif

}  // namespace
}  // namespace quorv::host::platform
