// Two real clients side by side: the second start must hand over to the first and leave.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;

// Clients that share one private user: their own runtime, data and home folders, offscreen.
class ClientProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        const QString runtime = root_.filePath(QStringLiteral("runtime"));
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.remove(QStringLiteral("DISPLAY"));
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment_.insert(QStringLiteral("APPDATA"), root_.filePath(QStringLiteral("appdata")));
        environment_.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("xdg")));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"),
                            root_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"),
                            root_.filePath(QStringLiteral("cache")));
        environment_.insert(QStringLiteral("QUORV_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment_.insert(QStringLiteral("QUORV_REPORT_ACTIVATION"), QStringLiteral("1"));
    }

    void TearDown() override {
        for (const auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
    }

    QProcess& start(const QProcessEnvironment& environment,
                    QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel,
                    const QStringList& arguments = {}) {
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(mode);
        process.start(QString::fromUtf8(QUORV_VASKO_PATH), arguments);
        return process;
    }

    // Reads the client's standard output until that line; false when it ends first or the line
    // never comes.
    static bool waitForLine(QProcess& process, const QByteArray& line) {
        const QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            while (process.canReadLine()) {
                if (process.readLine().trimmed() == line) {
                    return true;
                }
            }
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
                return false;
            }
            process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    // Lines ending in text across the shared native log folder (a start near midnight opens a
    // new day's file).
    int linesInLog(const QString& text) const {
        const QDir logs(root_.filePath(QStringLiteral("appdata/quorv_vasko/logs")));
        int count = 0;
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (QString::fromUtf8(line).trimmed().endsWith(text)) {
                    ++count;
                }
            }
        }
        return count;
    }

    QTemporaryDir root_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ClientProcesses, SecondStartActivatesTheFirstAndLeavesAndADeadFirstFreesTheLock) {
    QProcess& first = start(environment_);
    ASSERT_TRUE(waitForLine(first, "quorv_vasko: first frame"));

    QProcessEnvironment secondEnvironment = environment_;
    secondEnvironment.insert(QStringLiteral("QUORV_AUTO_DISMISS_MESSAGE_BOX"), QStringLiteral("1"));
    QProcess& second = start(secondEnvironment);
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardOutput().contains("first frame"));

    EXPECT_TRUE(waitForLine(first, "quorv_vasko: activated"));
    EXPECT_EQ(first.state(), QProcess::Running);
    // Both starts went through the native log before the single-instance check.
    EXPECT_EQ(linesInLog(QStringLiteral("] 应用启动")), 2);

    // However the first ends, its lock goes with it: the next start is the first instance.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(kWaitMs));
    QProcess& third = start(environment_);
    EXPECT_TRUE(waitForLine(third, "quorv_vasko: first frame"));
    EXPECT_EQ(third.state(), QProcess::Running);
    third.terminate();
    EXPECT_TRUE(third.waitForFinished(kWaitMs));
}

// The link handler's start hands its string over and leaves at once: no notice waits for the
// user (none is dismissed here), and what is no link is only logged.
TEST_F(ClientProcesses, SecondStartWithALinkHandsItOverWithoutTheNotice) {
    QProcess& first = start(environment_);
    ASSERT_TRUE(waitForLine(first, "quorv_vasko: first frame"));

    QProcess& second =
        start(environment_, QProcess::ForwardedErrorChannel,
              {QStringLiteral("/etc/passwd"), QStringLiteral("sdwan://dTpwI2h0dHBzOi8vaA==")});
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForLine(first, "quorv_vasko: activated"));
    EXPECT_EQ(linesInLog(QStringLiteral("] 忽略启动参数: 不是 sdwan:// 链接 (11 个字符)")), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(kWaitMs));
}

// Without a runtime folder the lock goes to the temporary folder, which anyone can write to:
// a folder there that others control is refused, and the client says why and exits 1.
TEST_F(ClientProcesses, LockFolderThatOthersControlEndsTheStartWithExitCodeOne) {
    const QString temporary = root_.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QString lockFolder =
        temporary + QStringLiteral("/quorvdesk-") + QString::number(::geteuid());
    ASSERT_EQ(::mkdir(QFile::encodeName(lockFolder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lockFolder).constData(), 0777), 0);
    QProcessEnvironment environment = environment_;
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);

    QProcess& client = start(environment, QProcess::SeparateChannels);
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 1);
    const QString error = QString::fromUtf8(client.readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("单实例锁不可用")) && error.contains(lockFolder))
        << error.toStdString();
    // The same reason in the native log, where a user without a terminal finds it.
    const QString prefix = QStringLiteral("quorv_vasko: ");
    const qsizetype at = error.indexOf(prefix);
    ASSERT_GE(at, 0) << error.toStdString();
    const QString reason = error.mid(at + prefix.size()).section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(linesInLog(QLatin1Char(' ') + reason), 1) << reason.toStdString();
    EXPECT_FALSE(client.readAllStandardOutput().contains("first frame"));
}

}  // namespace
