// quorvctl's account commands as a user runs them: separate processes on a private
// per-user folder, against the stand-in account API over HTTPS.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/account_api/account_api_server.h"

namespace {

// exitCode is -1 when QProcess reports a crash or kill rather than a normal exit, so it never
// matches a real exit code.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

class QuorvctlAccountTest : public ::testing::Test {
protected:
    // Each test gets its own temporary home. The CA path inside it goes to the server as its first
    // argument and to quorvctl through QUORV_TEST_CA_FILE.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        caFile_ = home_.filePath(QStringLiteral("ca.pem"));
    }
    void TearDown() override {
        // Kills a server that a test started, and waits so it does not outlive the test.
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished();
        }
    }

    // Starts the stand-in with a scenario and the one account it accepts.
    void startServer(const QString& scenario) {
        // The arguments are the CA path, the scenario name, and the only user and password the
        // server accepts.
        server_.start(
            QStringLiteral(QUORV_ACCOUNT_API_SERVER_PATH),
            {caFile_, scenario, QStringLiteral("alice"), QStringLiteral("correct-horse")});
        ASSERT_TRUE(server_.waitForStarted());
        // ASSERT inside this void helper returns only from the helper. The calling test still runs
        // on, but is marked failed.
        while (!server_.canReadLine()) {
            ASSERT_TRUE(server_.waitForReadyRead(10000)) << "the stand-in did not start";
        }
        const QString line = QString::fromUtf8(server_.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith(QStringLiteral("PORT "))) << line.toStdString();
        baseUrl_ = QStringLiteral("https://127.0.0.1:") + line.mid(5);
    }

    // With fileSizeLimit (in 512-byte blocks), quorvctl runs as on a full disk: no file grows
    // past that size, and a write that would fails instead of ending the process.
    Result quorvctl(const QStringList& args, bool trustTestCa = true,
                    std::optional<int> fileSizeLimit = std::nullopt) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // APPDATA, HOME and XDG_DATA_HOME all point into the temporary home. Every quorvctl run in
        // one test therefore shares one private store, which preferencesPath shows lands under
        // APPDATA.
        environment.insert(QStringLiteral("APPDATA"), home_.filePath(QStringLiteral("appdata")));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("xdg")));
        if (trustTestCa) {
            environment.insert(QStringLiteral("QUORV_TEST_CA_FILE"), caFile_);
        } else {
            // Removed explicitly because the inherited system environment may already set it.
            environment.remove(QStringLiteral("QUORV_TEST_CA_FILE"));
        }
        process.setProcessEnvironment(environment);
        if (fileSizeLimit) {
            // trap '' XFSZ ignores SIGXFSZ, so passing the ulimit -f size makes a write fail with
            // an error instead of killing the process. exec then replaces the shell, with $0 as
            // the quorvctl path and $@ as the arguments. The limit and the ignored signal carry
            // over, and the exit code is quorvctl's own.
            process.start(
                QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"")
                                .arg(*fileSizeLimit),
                            QStringLiteral(QUORV_QUORVCTL_PATH)} +
                    args);
        } else {
            process.start(QStringLiteral(QUORV_QUORVCTL_PATH), args);
        }
        // Waits at most 60 seconds; both outputs are read only after the wait.
        process.waitForFinished(60000);
        return Result{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    QString preferencesPath() const {
        return home_.filePath(QStringLiteral("appdata/quorv_vasko/preferences.json"));
    }

    QString importString(const QString& user, const QString& password) const {
        return QStringLiteral("sdwan://") +
               QString::fromLatin1((user + ':' + password + '#' + baseUrl_).toUtf8().toBase64());
    }

    QTemporaryDir home_;
    QString caFile_;
    QProcess server_;
    // Empty until startServer reads the port.
    QString baseUrl_;
};

TEST_F(QuorvctlAccountTest, ImportThenShowThenRefresh) {
    startServer(QStringLiteral("ok"));
    const Result imported =
        quorvctl({QStringLiteral("import"),
                  importString(QStringLiteral("alice"), QStringLiteral("correct-horse")),
                  QStringLiteral("--ipv6")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains(QStringLiteral("导入成功")));
    // Neither the results nor the log lines on standard error may carry the password.
    EXPECT_FALSE(imported.out.contains(QStringLiteral("correct-horse")));
    EXPECT_FALSE(imported.err.contains(QStringLiteral("correct-horse")));

    // show runs as a separate process, so every line it prints comes from the stored preferences.
    // "已保存(13位)" is the length of "correct-horse", and "IPv6: true" comes from the --ipv6 given at
    // import.
    const Result shown = quorvctl({QStringLiteral("show")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    for (const QString& line :
         {QStringLiteral("用户名: alice"), QStringLiteral("密码: 已保存(13位)"),
          QStringLiteral("API地址: ") + baseUrl_, QStringLiteral("IPv6: true"),
          QStringLiteral("规则下载: direct"),
          QStringLiteral("用户ID: 4f6c9a52-0c1e-4d55-9c1b-8f1f6f0e2a11"),
          QStringLiteral("过期时间: 2099-12-31T23:59:59+08:00"), QStringLiteral("服务器数量: 2"),
          QStringLiteral("规则集数量: 直连 1, 代理 1, 封锁 0")}) {
        EXPECT_TRUE(shown.out.contains(line)) << line.toStdString() << "\n"
                                              << shown.out.toStdString();
    }
    EXPECT_FALSE(shown.out.contains(QStringLiteral("correct-horse")));
    EXPECT_FALSE(shown.err.contains(QStringLiteral("correct-horse")));

    const Result refreshed = quorvctl({QStringLiteral("refresh")});
    EXPECT_EQ(refreshed.exitCode, 0) << refreshed.err.toStdString();
}

TEST_F(QuorvctlAccountTest, LoginTrimsStoresAndRefusesWrongPasswords) {
    // The "ok" scenario accepts only alice with correct-horse.
    startServer(QStringLiteral("ok"));
    // The API URL comes from the store: point it at the stand-in first.
    ASSERT_EQ(quorvctl({QStringLiteral("import"),
                        importString(QStringLiteral("alice"), QStringLiteral("correct-horse"))})
                  .exitCode,
              0);
    const Result wrong =
        quorvctl({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("wrong")});
    // A wrong password is a failed request: exit code 1, with the server's reason in the message.
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("保存设置失败: 请求失败-用户名或密码错误")))
        << wrong.err.toStdString();

    // Spaces around the user and password are trimmed, so the stored password is still 13
    // characters.
    const Result login = quorvctl(
        {QStringLiteral("login"), QStringLiteral("  alice "), QStringLiteral(" correct-horse "),
         QStringLiteral("--rule-download-detour"), QStringLiteral("proxy")});
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
    EXPECT_TRUE(login.out.contains(QStringLiteral("设置保存成功")));
    EXPECT_TRUE(login.err.contains(QStringLiteral("[SingboxConfigService] 清除配置文件缓存")));
    const Result shown = quorvctl({QStringLiteral("show")});
    EXPECT_TRUE(shown.out.contains(QStringLiteral("规则下载: proxy")));
    EXPECT_TRUE(shown.out.contains(QStringLiteral("密码: 已保存(13位)")));
    // Neither the import nor this login passed --ipv6.
    EXPECT_TRUE(shown.out.contains(QStringLiteral("IPv6: false")));

    // Usage errors exit 2: a missing password here, then an unknown detour value.
    EXPECT_EQ(quorvctl({QStringLiteral("login"), QStringLiteral("alice")}).exitCode, 2);
    EXPECT_EQ(quorvctl({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("x"),
                        QStringLiteral("--rule-download-detour"), QStringLiteral("sideways")})
                  .exitCode,
              2);
    const Result blank =
        quorvctl({QStringLiteral("login"), QStringLiteral("  "), QStringLiteral("x")});
    // A blank user after trimming passes argument parsing but fails validation, so the exit code
    // is 1, not 2.
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_TRUE(blank.err.contains(QStringLiteral("请输入用户名")));
}

TEST_F(QuorvctlAccountTest, FailuresPrintTheUserFacingTextAndExitNonZero) {
    // The "refused" scenario answers imports with an expired-account failure.
    startServer(QStringLiteral("refused"));
    const Result badPrefix = quorvctl({QStringLiteral("import"), QStringLiteral("http://x")});
    EXPECT_EQ(badPrefix.exitCode, 1);
    EXPECT_TRUE(badPrefix.err.contains(QStringLiteral("导入格式错误，应以 sdwan:// 开头")));

    const Result refused =
        quorvctl({QStringLiteral("import"),
                  importString(QStringLiteral("alice"), QStringLiteral("correct-horse"))});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("导入失败: 请求失败-账号已过期")))
        << refused.err.toStdString();

    // Without the test authority the stand-in's certificate is not trusted.
    const Result untrusted =
        quorvctl({QStringLiteral("import"),
                  importString(QStringLiteral("alice"), QStringLiteral("correct-horse"))},
                 false);
    // Passing false removes QUORV_TEST_CA_FILE, so the request fails at the network level before
    // any account answer.
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(untrusted.err.contains(QStringLiteral("导入失败: 网络请求失败: ")))
        << untrusted.err.toStdString();

    const Result refresh = quorvctl({QStringLiteral("refresh")});
    EXPECT_EQ(refresh.exitCode, 1);
    EXPECT_TRUE(refresh.err.contains(QStringLiteral("获取用户信息失败，请检查网络连接")));
    // An extra argument to show is a usage error, like the bad login arguments.
    EXPECT_EQ(quorvctl({QStringLiteral("show"), QStringLiteral("extra")}).exitCode, 2);
}

TEST_F(QuorvctlAccountTest, AStoreThatCannotBeWrittenFailsTheSaveAndKeepsThePreviousAccount) {
    startServer(QStringLiteral("ok"));
    ASSERT_EQ(quorvctl({QStringLiteral("import"),
                        importString(QStringLiteral("alice"), QStringLiteral("correct-horse"))})
                  .exitCode,
              0);
    QFile preferences(preferencesPath());
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    const QByteArray before = preferences.readAll();
    preferences.close();
    // The limit used below is 2 blocks, or 1024 bytes. The existing store is larger, so writing it
    // out in full must hit the limit.
    ASSERT_GT(before.size(), 2 * 512) << "too small to be refused by the size limit";

    // The account API accepts the login; storing it cannot succeed.
    const Result login = quorvctl({QStringLiteral("login"), QStringLiteral("alice"),
                                   QStringLiteral("correct-horse"), QStringLiteral("--ipv6")},
                                  true, 2);
    // The account API accepts the login, so the exit code of 1 comes only from the failed write.
    EXPECT_EQ(login.exitCode, 1) << login.out.toStdString();
    EXPECT_FALSE(login.out.contains(QStringLiteral("设置保存成功")));
    EXPECT_TRUE(login.err.contains(QStringLiteral("保存设置失败: 偏好设置写入失败: ")))
        << login.err.toStdString();

    const Result import =
        quorvctl({QStringLiteral("import"),
                  importString(QStringLiteral("alice"), QStringLiteral("correct-horse"))},
                 true, 2);
    EXPECT_EQ(import.exitCode, 1) << import.out.toStdString();
    EXPECT_TRUE(import.err.contains(QStringLiteral("导入失败: 偏好设置写入失败: ")))
        << import.err.toStdString();
    // The import tries to roll back after its failed write, and that failure is logged as well.
    EXPECT_TRUE(
        import.err.contains(QStringLiteral("[ConfigImportService] 导入失败后回滚配置失败")));

    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    // The store is unchanged byte for byte.
    EXPECT_EQ(preferences.readAll(), before);
    // Only these two files remain beside it, so no partial or extra file is left behind.
    EXPECT_EQ(
        QDir(QFileInfo(preferencesPath()).path()).entryList(QDir::Files),
        (QStringList{QStringLiteral("data_protection.key"), QStringLiteral("preferences.json")}));
    // "IPv6: false" shows the refused --ipv6 login was not stored.
    EXPECT_TRUE(quorvctl({QStringLiteral("show")}).out.contains(QStringLiteral("IPv6: false")));
}

}  // namespace
