// The Qt application object for the whole run, made once the test entry has moved the process
// into its own network namespace (that happens before the tests are set up).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const QByteArray path = QFile::encodeName(folder_.path());
        ::setenv("APPDATA", (path + "/appdata").constData(), 1);
        ::setenv("HOME", (path + "/home").constData(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/xdg").constData(), 1);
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
