// Who may read the written config.json: it holds the user id and the servers' keys.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/services/singbox_config_service.h"
#include "tests/unit/app/singbox/singbox_test_support.h"

namespace quorv::app::testing {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Clears the umask for one test, so that only the modes the code asks for count.
class OpenUmask {
public:
    OpenUmask() : previous_(::umask(0)) {}
    ~OpenUmask() { ::umask(previous_); }
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    mode_t previous_;
};

class ConfigFileAccessTest : public SingboxFixture {};

TEST_F(ConfigFileAccessTest, ConfigJsonIsTheUsersOnlyAndSoIsADataFolderMadeForIt) {
    const OpenUmask umask;
    storeSubscription(readFile(fixture("full.subscription.json")).constData());
    const struct {
        const char* name;
        bool dataFolderExists;  // with a readable config.json of an earlier release in it
        mode_t dataFolderMode;
    } cases[] = {
        {"new data folder", false, 0700},
        {"installed data folder", true, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString install = path(QString::fromLatin1(c.name));
        const QString data = install + QStringLiteral("/data");
        if (c.dataFolderExists) {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
            writeFile(data + QStringLiteral("/config.json"), "{}");
            ASSERT_EQ(
                ::chmod(QFile::encodeName(data + QStringLiteral("/config.json")).constData(), 0644),
                0);
        }
        SingboxConfigService config(install,
                                    SingboxSectionBuilders::fromStores(settings_, subscription_));
        const QString written = run(config.refreshConfigFile());

        EXPECT_TRUE(readFile(written).contains("\"psk-B\""));
        EXPECT_EQ(modeOf(written), 0600u);
        EXPECT_EQ(modeOf(data), c.dataFolderMode);
    }
}

}  // namespace
}  // namespace quorv::app::testing
