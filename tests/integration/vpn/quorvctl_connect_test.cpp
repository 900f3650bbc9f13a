// quorvctl connect as a user runs it: a separate process installed beside the stand-in sing-box,
// on the per-user store the account was imported into, inside this test's network namespace.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/integration/vpn/vpn_connect_fixture.h"

namespace quorv::test {
namespace {

// Runs the quorvctl binary as a child process on the fixture's folders, without any service, and
// collects its output. TearDown kills a child that is still running before the fixture releases
// the host.
class QuorvctlConnectTest : public VpnConnectFixture {
protected:
    void startQuorvctl() {
        // The copy goes into the fixture's install folder, where its sing-box is.
        // overwrite_existing replaces any copy already there.
        const std::filesystem::path copy = folder_.root() / "quorvctl";
        std::filesystem::copy_file(QUORV_QUORVCTL_PATH, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString user = QString::fromStdString(folder_.userDirectory().string());
        // APPDATA, HOME and XDG_DATA_HOME all point at the fixture's user folder, which holds the
        // per-user store that importAccount wrote.
        environment.insert(QStringLiteral("APPDATA"), user);
        environment.insert(QStringLiteral("HOME"), user);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user);
        process_.setProcessEnvironment(environment);
        process_.start(QString::fromStdString(copy.string()), {QStringLiteral("connect")});
        ASSERT_TRUE(process_.waitForStarted());
    }

    // Reads standard output until a line starting with the text came; everything read is kept.
    bool waitForLine(const QString& start) {
        // Each poll appends new output to out_ and rescans every line. The wait also ends when the
        // process exits, and the final contains check then decides the result, so an exit without
        // the text yields false.
        return waitUntil([&] {
                   out_ += QString::fromUtf8(process_.readAllStandardOutput());
                   const QStringList lines = out_.split(QLatin1Char('\n'));
                   return std::any_of(
                              lines.begin(), lines.end(),
                              [&](const QString& line) { return line.startsWith(start); }) ||
                          process_.state() == QProcess::NotRunning;
               }) &&
               out_.contains(start);
    }

    // Waits for the exit, then drains both streams. A killed or crashed child gives -1 instead of
    // an exit code, so a test expecting 0 or 1 fails on an abnormal end.
    int finish() {
        waitUntil([&] { return process_.state() == QProcess::NotRunning; });
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // Standard error carries the logs too; the command's own message is a line of its own.
    QStringList errorLines() const { return err_.split(QLatin1Char('\n')); }

    // The child is killed before the base TearDown runs, so no quorvctl is still running when the
    // fixture releases the host runtime.
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        VpnConnectFixture::TearDown();
    }

    QProcess process_;
    QString out_;
    QString err_;
};

TEST_F(QuorvctlConnectTest, StaysConnectedPrintsTrafficAndDisconnectsOnSigterm) {
    importAccount();
    startQuorvctl();
    // A status line saying connected must appear first, then a traffic line, before the test reads
    // sing-box's pid.
    ASSERT_TRUE(waitForLine(QStringLiteral("状态: 已连接"))) << out_.toStdString();
    ASSERT_TRUE(waitForLine(QStringLiteral("流量: 上传 "))) << out_.toStdString();
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    EXPECT_FALSE(ProcessGone(pid));

    // The test sends SIGTERM and then expects exit code 0, which requires quorvctl to disconnect
    // and end normally rather than die from the signal.
    process_.terminate();
    EXPECT_EQ(finish(), 0) << err_.toStdString();
    EXPECT_TRUE(ProcessGone(pid));
    const QStringList lines = out_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList states;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("状态: "))) {
            states.append(line);
        }
    }
    // Every status line, in order and once each: start-up, connect, then the disconnect that
    // SIGTERM caused. A state that is missing or repeated fails the comparison.
    EXPECT_EQ(states, QStringList({"状态: 正在初始化", "状态: 已断开", "状态: 正在连接",
                                   "状态: 已连接", "状态: 正在断开", "状态: 已断开"}));
    // Only the command's own lines on standard output; the logs went to standard error.
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("状态: ")) ||
                    line.startsWith(QStringLiteral("流量: ")))
            << line.toStdString();
    }
    EXPECT_TRUE(err_.contains(QStringLiteral("[VpnService] 断开操作完成")));
}

// No account is imported, so connect fails on validation. The command exits 1, its reason is a
// whole line on standard error, and it never reports being connected.
TEST_F(QuorvctlConnectTest, AFailedConnectPrintsTheReasonAndExitsNonZero) {
    startQuorvctl();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(errorLines().contains(QStringLiteral("请先完成基础设置（用户名、密码）")))
        << err_.toStdString();
    EXPECT_FALSE(out_.contains(QStringLiteral("状态: 已连接")));
}

TEST_F(QuorvctlConnectTest, ALostTunnelIsReportedAndExitsNonZero) {
    importAccount();
    // The sing-box started here exits on its own. The test first waits for the connected line,
    // then expects the loss to be reported and the exit code to be 1.
    fake_.set("QUORV_FAKE_SINGBOX_EXIT_AFTER", "4");
    startQuorvctl();
    ASSERT_TRUE(waitForLine(QStringLiteral("状态: 已连接"))) << out_.toStdString();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(errorLines().contains(QStringLiteral("VPN连接已断开: sing-box 已停止运行")))
        << err_.right(2000).toStdString();
    // The pid file still names the sing-box that exited, and that process must not be left behind.
    EXPECT_TRUE(ProcessGone(ReadPid(pidFile())));
}

}  // namespace
}  // namespace quorv::test
