#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Linked into a test program: every test runs with APPDATA, HOME and XDG_DATA_HOME in a temporary
// folder, so nothing touches the real per-user folder.
class PrivateUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const QByteArray path = QFile::encodeName(folder_.path());
        ::setenv("APPDATA", (path + "/appdata").constData(), 1);
        ::setenv("HOME", (path + "/home").constData(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
    }

private:
    QTemporaryDir folder_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateUserFolders);

}  // namespace
