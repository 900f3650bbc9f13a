#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/private_environment.h"

namespace {

// Linked into a test program: every test runs with APPDATA, HOME and XDG_DATA_HOME in a temporary
// folder, so nothing touches the real per-user folder.
class PrivateUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        quorv::app::testing::setPrivateUserFolders(folder_);
    }

private:
    QTemporaryDir folder_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateUserFolders);

}  // namespace
