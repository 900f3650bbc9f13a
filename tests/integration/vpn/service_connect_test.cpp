// The client as an unprivileged user over the service: quorvctl run with another uid (setpriv),
// quorv_hostd as root, the stand-in sing-box and the stand-in account API, all inside this
// test's network namespace.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/integration/service_process.h"
#include "tests/integration/vpn/vpn_connect_fixture.h"

#include <signal.h>

namespace quorv::test {
namespace {

// kUser is the uid and gid the client runs as. kOtherGroup is a supplementary group other than the
// service's client group.
constexpr int kUser = 4241;
constexpr int kOtherGroup = 4243;

// A uid, a gid and supplementary groups for the run: no account of the machine is needed.
QStringList AsUser(int group) {
    // setpriv sets both the real and the effective uid and gid to kUser and replaces the
    // supplementary groups with the one given. The "--" ends setpriv's options, so the path and
    // the command follow as the program to run.
    return {QStringLiteral("--reuid=%1").arg(kUser), QStringLiteral("--regid=%1").arg(kUser),
            QStringLiteral("--groups=%1").arg(group), QStringLiteral("--")};
}

// The owner of a running process, from /proc.
int OwnerOf(std::int64_t pid) {
    // The Uid line of /proc/<pid>/status lists the real, effective, saved and filesystem uids
    // separated by tabs. stoi stops at the first tab, so the real uid is returned. The result is
    // -1 when the text has no Uid line.
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t uid = status.find("Uid:\t");
    return uid == std::string::npos ? -1 : std::stoi(status.substr(uid + 5));
}

// The client goes through a separately started quorv_hostd (service_) and runs under kUser's ids
// through setpriv, while the test process stays root.
class ServiceConnectTest : public VpnConnectFixture {
protected:
    void SetUp() override {
        VpnConnectFixture::SetUp();
        // A skipped base SetUp (no private namespace) leaves nothing to copy, so the copy is not
        // attempted.
        if (IsSkipped()) {
            return;
        }
        quorvctl_ = folder_.root() / "quorvctl";
        std::filesystem::copy_file(QUORV_QUORVCTL_PATH, quorvctl_,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        VpnConnectFixture::TearDown();
    }

    // The imported account becomes the test user's, as if that user had imported it.
    void handAccountToUser() {
        // The import ran as root, so every entry under the user folder, and the folder itself, is
        // handed to kUser. Otherwise the unprivileged client could not use the store.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folder_.userDirectory())) {
            ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
        }
        ASSERT_EQ(::chown(folder_.userDirectory().c_str(), kUser, kUser), 0);
    }

    void startQuorvctl(int group, const QStringList& command) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString user = QString::fromStdString(folder_.userDirectory().string());
        environment.insert(QStringLiteral("APPDATA"), user);
        environment.insert(QStringLiteral("HOME"), user);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user);
        // The client is given the running service's endpoint. startQuorvctl needs service_ to have
        // been started, or that endpoint has nothing behind it.
        environment.insert(QStringLiteral("QUORV_SERVICE_ENDPOINT"),
                           QString::fromStdString(service_.endpoint()));
        process_.setProcessEnvironment(environment);
        // setpriv runs the copied quorvctl under AsUser's ids. The arguments after the path are
        // quorvctl's own command.
        process_.start(QStringLiteral("setpriv"),
                       AsUser(group) << QString::fromStdString(quorvctl_.string()) << command);
        ASSERT_TRUE(process_.waitForStarted());
    }

    // The order is import, chown, start the service, then start a client in the client group and
    // wait for the connected line. A failed ASSERT here returns only from this helper.
    void connectAsMember() {
        importAccount();
        handAccountToUser();
        ASSERT_TRUE(service_.start()) << service_.output();
        startQuorvctl(ServiceProcess::kClientGroup, {QStringLiteral("connect")});
        ASSERT_TRUE(waitForLine(QStringLiteral("状态: 已连接")))
            << out_.toStdString() << err_.toStdString();
    }

    // Unlike the plain quorvctl test, this also drains standard error on every poll. It matches
    // start only at the beginning of a line: either at the start of out_ or right after a newline.
    bool waitForLine(const QString& start) {
        return waitUntil([&] {
                   out_ += QString::fromUtf8(process_.readAllStandardOutput());
                   err_ += QString::fromUtf8(process_.readAllStandardError());
                   return out_.contains(QLatin1Char('\n') + start) || out_.startsWith(start) ||
                          process_.state() == QProcess::NotRunning;
               }) &&
               (out_.contains(QLatin1Char('\n') + start) || out_.startsWith(start));
    }

    // An abnormal end, such as a SIGKILL, gives -1 instead of an exit code.
    int finish() {
        waitUntil([&] { return process_.state() == QProcess::NotRunning; });
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // service_ is built from the base fixture's folder_, which already exists because base-class
    // members are constructed before these.
    ServiceProcess service_{folder_};
    std::filesystem::path quorvctl_;
    QProcess process_;
    QString out_;
    QString err_;
};

TEST_F(ServiceConnectTest, AUserInTheGroupConnectsReadsTrafficAndDisconnects) {
    connectAsMember();
    ASSERT_TRUE(waitForLine(QStringLiteral("流量: 上传 "))) << out_.toStdString();
    // The client must log on standard error that it runs in service mode.
    EXPECT_TRUE(err_.contains(QStringLiteral("运行模式: 服务 (")));
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    // The client runs as the user; sing-box, with its TUN device, as the service's root.
    EXPECT_EQ(OwnerOf(process_.processId()), kUser);
    EXPECT_EQ(OwnerOf(pid), 0);
    // The configuration went to the user's folder; the install folder stays untouched.
    EXPECT_FALSE(std::filesystem::exists(folder_.configPath()));
    EXPECT_TRUE(
        std::filesystem::exists(folder_.userDirectory() / "quorv_vasko" / "data" / "config.json"));

    process_.terminate();
    // After SIGTERM the client must disconnect through the service and exit with 0.
    EXPECT_EQ(finish(), 0) << err_.toStdString();
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(err_.contains(QStringLiteral("[VpnService] 断开操作完成")));
}

TEST_F(ServiceConnectTest, AKilledClientsSingBoxEnds) {
    connectAsMember();
    const std::int64_t pid = ReadPid(pidFile());
    ASSERT_NE(pid, 0);
    // The clock starts just before the kill, so the printed time covers only the service's
    // reaction.
    const auto killed = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    finish();
    ASSERT_TRUE(waitUntil([&] { return ProcessGone(pid); }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    std::printf("sing-box ended %lld ms after its client was killed\n",
                static_cast<long long>(elapsed.count()));
    // The service's log must name the lost client as the reason it stopped sing-box.
    EXPECT_NE(service_.output().find("is gone: stopping its sing-box"), std::string::npos);
    // sing-box heeded its SIGTERM: the service's blocked signals are not its own. The line comes
    // after the reap, and an unreaped child already counts as gone.
    EXPECT_TRUE(waitUntil([&] {
        return service_.output().find("Managed process terminated successfully") !=
               std::string::npos;
    })) << service_.output();
}

// The service is killed under a connected client. The client must exit 1, print the reason as a
// whole line on standard error, and leave no sing-box behind.
TEST_F(ServiceConnectTest, AServiceThatGoesAwayShowsDisconnectedWithItsReason) {
    connectAsMember();
    const std::int64_t pid = ReadPid(pidFile());
    service_.kill();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(
        err_.split(QLatin1Char('\n')).contains(QStringLiteral("VPN连接已断开: 后台服务已停止")))
        << err_.right(3000).toStdString();
    EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(ServiceConnectTest, AUserOutsideTheGroupIsRefusedAndRunsInProcess) {
    ASSERT_TRUE(service_.start()) << service_.output();
    handAccountToUser();
    // The client runs in a group that is not the client group. The channel command reads requests
    // from standard input, and closing the write channel gives it end of input, so it finishes.
    startQuorvctl(kOtherGroup, {QStringLiteral("channel")});
    process_.write("[\"get_vpn_status\"]\n");
    process_.closeWriteChannel();
    EXPECT_EQ(finish(), 0) << err_.toStdString();
    // The client falls back to running in-process, and with no tunnel there the status request
    // answers {"ok":false}.
    EXPECT_EQ(out_.trimmed(), QStringLiteral("{\"ok\":false}"));
    EXPECT_TRUE(err_.contains(QStringLiteral("运行模式: 进程内 (未使用服务: ")));
    const std::string refusal = "Refused client (pid " + std::to_string(process_.processId());
    // The refusal lists the client's uid and its groups: the gid first, then the supplementary
    // group that setpriv gave it.
    EXPECT_NE(service_.output().find("uid " + std::to_string(kUser) + ", groups " +
                                     std::to_string(kUser) + " " + std::to_string(kOtherGroup) +
                                     "): not root and not in group " +
                                     std::to_string(ServiceProcess::kClientGroup)),
              std::string::npos)
        << service_.output();
}

}  // namespace
}  // namespace quorv::test
