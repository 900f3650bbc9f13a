/*
 * Runs the built quorvctl binary as a child process and checks its config command from end to end:
 * exit code, standard output, standard error and the file left at install/data/config.json. SetUp
 * copies the binary into a per-test install folder before each test body. quorvctl() then points
 * APPDATA, HOME and XDG_DATA_HOME at the test's own folders, so the child reads the stores that
 * storeSubscription and settings_ write.
 */
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "tests/unit/app/singbox/singbox_test_support.h"

namespace quorv::app::testing {
namespace {

// out stays raw bytes so it can be compared byte for byte with the written file; err is decoded as
// UTF-8 because the messages checked hold Chinese text.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// quorvctl copied into a private install folder, so that its data/ folder lies there, and run
// with the test's per-user folders.
class QuorvctlConfigTest : public SingboxFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(installDirectory()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORV_QUORVCTL_PATH), executable()));
    }

    QString installDirectory() const { return path(QStringLiteral("install")); }
    QString executable() const { return installDirectory() + QStringLiteral("/quorvctl"); }
    QString configPath() const { return installDirectory() + QStringLiteral("/data/config.json"); }

    // Every call runs "config" followed by the given arguments. A run longer than 30 seconds only
    // records a failed expectation; whatever exit code and output QProcess then holds is still
    // returned.
    Outcome quorvctl(const QStringList& arguments) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("APPDATA"), path(QStringLiteral("appdata")));
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("xdg")));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(executable(), QStringList{QStringLiteral("config")} + arguments);
        EXPECT_TRUE(process.waitForFinished(30'000));
        return Outcome{process.exitCode(), process.readAllStandardOutput(),
                       QString::fromUtf8(process.readAllStandardError())};
    }
};

TEST_F(QuorvctlConfigTest, WritesTheStoredSubscriptionAndPrintsThePathOrTheFile) {
    storeSubscription(readFile(fixture("full.subscription.json")).constData());
    run(settings_.setEnableIpv6(true));
    run(settings_.setRuleDownloadDetour(QStringLiteral("proxy")));

    const Outcome written = quorvctl({});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    // Without --print, standard output is only the written path and one newline.
    EXPECT_EQ(written.out, configPath().toUtf8() + '\n');
    // The clash API secret changes on every write, so it is read back from the file and handed to
    // expectedFile along with the install folder.
    const QString secret = writtenClashApiSecret(readFile(configPath()));
    EXPECT_FALSE(secret.isEmpty());
    EXPECT_EQ(readFile(configPath()),
              expectedFile("full.expected.json", installDirectory(), secret));
    EXPECT_TRUE(written.err.contains(QStringLiteral("所有配置构建完成")));
    // The build log goes to standard error and must not carry the secret.
    EXPECT_FALSE(written.err.contains(secret));

    // Every write has its own secret; --print shows the file just written.
    const Outcome printed = quorvctl({QStringLiteral("--print")});
    EXPECT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    const QString printedSecret = writtenClashApiSecret(printed.out);
    EXPECT_NE(printedSecret, secret);
    EXPECT_EQ(printed.out,
              expectedFile("full.expected.json", installDirectory(), printedSecret) + '\n');
    // --print shows exactly the file on disk, plus one trailing newline.
    EXPECT_EQ(readFile(configPath()) + '\n', printed.out);
}

TEST_F(QuorvctlConfigTest, FailuresGoToStandardErrorWithTheirExitCodes) {
    // An unknown option is a usage error: exit code 2 and nothing on standard output.
    const Outcome usage = quorvctl({QStringLiteral("--pretty")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.out.isEmpty());
    EXPECT_TRUE(usage.err.contains(QStringLiteral("usage: quorvctl config [--print]")));

    // A regular file where data/ should be makes the folder impossible to create, which gives exit
    // code 1.
    writeFile(installDirectory() + QStringLiteral("/data"), "not a folder");
    const Outcome failed = quorvctl({});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_TRUE(failed.err.contains(QStringLiteral("无法创建数据目录: ") + installDirectory() +
                                    QStringLiteral("/data")))
        << failed.err.toStdString();
}

}  // namespace
}  // namespace quorv::app::testing
