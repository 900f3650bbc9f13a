// The Qt application object for the whole run, made once the test entry has moved the process
// into its own network namespace (that happens before the tests are set up).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/private_environment.h"

#include <memory>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        quorv::app::testing::setPrivateUserFolders(folder_);
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "vpn_connect_tests";
    char* argv_[2] = {name_, nullptr};
    QTemporaryDir folder_;
    std::unique_ptr<QCoreApplication> application_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
