/*
 * Tests a settings service that keeps a username, a password, an IPv6 flag, an API URL and a rule
 * download detour in a preferences store, with the password passed through a data-protection
 * layer. The fixture builds the service lazily with fixed Settings, a default API URL and a host
 * to migrate away from. Tests check the defaults, behaviour before init, detour reading, partial
 * saves, password protection and logging, legacy plain passwords, a lost key, failures in
 * protection and on disk, all-or-nothing results when a save is killed, and the host migration
 * that init performs.
 */
#include "app/services/app_config_service.h"

#include <QFile>

#include <gtest/gtest.h>

#include <tuple>

#include "tests/unit/app/account/account_test_support.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {
namespace {

// The first value is the default API URL that apiUrl() returns when none is stored. The second is
// the bare host that init rewrites to the default, as the migration cases show.
const AppConfigService::Settings kSettings{QStringLiteral("https://api.current.example"),
                                           QStringLiteral("old-api.example.net")};

class AppConfigServiceTest : public StoreFixture {
protected:
    // Built and initialised once per test, with a null protection argument, so every call shares
    // one instance.
    AppConfigService& service() {
        if (!service_) {
            service_ = std::make_unique<AppConfigService>(opener(), nullptr, kSettings);
            run(service_->init());
        }
        return *service_;
    }
    // Returns the raw file bytes so tests can check that a plain password never reaches disk;
    // returns empty if the file cannot be opened.
    QByteArray fileContent() const {
        QFile file(storePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // apiUrl and detour default to nullopt, meaning not passed, which leaves any stored values
    // alone.
    void save(const QString& username, const QString& password, bool ipv6 = false,
              std::optional<QString> apiUrl = std::nullopt,
              std::optional<QString> detour = std::nullopt) {
        run(service().saveConfig({username, password, ipv6, apiUrl, detour}));
    }

    std::unique_ptr<AppConfigService> service_;
};

TEST_F(AppConfigServiceTest, AnEmptyStoreGivesTheDefaults) {
    AppConfigService& config = service();
    EXPECT_EQ(config.username(), QString());
    EXPECT_EQ(config.password(), QString());
    EXPECT_FALSE(config.enableIpv6());
    EXPECT_EQ(config.apiUrl(), kSettings.defaultApiUrl);
    EXPECT_EQ(config.ruleDownloadDetour(), QStringLiteral("direct"));
    EXPECT_FALSE(config.isConfigComplete());
}

// Without init, setters store nothing and getters return defaults, so the store stays empty.
TEST_F(AppConfigServiceTest, WithoutInitGettersGiveDefaultsAndSettersDoNothing) {
    AppConfigService config(opener(), nullptr, kSettings);
    run(config.setUsername(QStringLiteral("u")));
    run(config.setPassword(QStringLiteral("p")));
    EXPECT_EQ(config.username(), QString());
    EXPECT_EQ(config.apiUrl(), kSettings.defaultApiUrl);
    EXPECT_TRUE(store()->keys().isEmpty());
}

// The stored text is kept as given, but only the exact lowercase "proxy" reads back as proxy. Case
// changes and a leading space read as direct.
TEST_F(AppConfigServiceTest, RuleDownloadDetourIsProxyOnlyForExactlyProxy) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("proxy"), QStringLiteral("proxy")},
        {QStringLiteral("PROXY"), QStringLiteral("direct")},
        {QStringLiteral("Proxy"), QStringLiteral("direct")},
        {QStringLiteral(" proxy"), QStringLiteral("direct")},
        {QStringLiteral("anything"), QStringLiteral("direct")},
    };
    for (const auto& [stored, expected] : cases) {
        run(service().setRuleDownloadDetour(stored));
        EXPECT_EQ(store()->getString(QStringLiteral("rule_download_detour")), stored);
        EXPECT_EQ(service().ruleDownloadDetour(), expected) << stored.toStdString();
    }
}

// The second save passes no apiUrl or detour, so the first save's custom URL and proxy remain.
// Username, password and IPv6 are always written.
TEST_F(AppConfigServiceTest, SaveConfigLeavesOptionalSettingsAloneWhenNotPassed) {
    save(QStringLiteral("alice"), QStringLiteral("pw"), true,
         QStringLiteral("https://custom.example"), QStringLiteral("proxy"));
    save(QStringLiteral("bob"), QStringLiteral("pw2"), false);
    AppConfigService& config = service();
    EXPECT_EQ(config.username(), QStringLiteral("bob"));
    EXPECT_EQ(config.password(), QStringLiteral("pw2"));
    EXPECT_FALSE(config.enableIpv6());
    EXPECT_EQ(config.apiUrl(), QStringLiteral("https://custom.example"));
    EXPECT_EQ(config.ruleDownloadDetour(), QStringLiteral("proxy"));
    EXPECT_TRUE(config.isConfigComplete());
    // Values are stored unchanged, blanks included.
    save(QStringLiteral(" carol "), QStringLiteral(" x "), false);
    EXPECT_EQ(config.username(), QStringLiteral(" carol "));
    EXPECT_EQ(config.password(), QStringLiteral(" x "));
}

// "s3cr3t!Pw" is 9 characters, so both the line for the provided input and the line for the saved
// result show 9. An apiUrl that was not passed is logged as not provided, and then the effective
// URL is logged.
TEST_F(AppConfigServiceTest, ThePasswordIsStoredProtectedAndLoggedOnlyByItsLength) {
    LogCapture log;
    save(QStringLiteral("alice"), QStringLiteral("s3cr3t!Pw"));
    const QString lines = log.take();

    EXPECT_FALSE(lines.contains(QStringLiteral("s3cr3t!Pw")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    - password: 已提供(9位)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - password: 已保存(9位)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    - apiUrl: 未提供")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - apiUrl: https://api.current.example")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 配置完整性: true")));
    EXPECT_FALSE(fileContent().contains("s3cr3t!Pw"));

    // The next run of the program reads it back.
    AppConfigService next(opener(), nullptr, kSettings);
    run(next.init());
    EXPECT_EQ(next.password(), QStringLiteral("s3cr3t!Pw"));
}

TEST_F(AppConfigServiceTest, AnEmptyPasswordIsReportedAsMissing) {
    LogCapture log;
    save(QStringLiteral("alice"), QString());
    const QString lines = log.take();
    EXPECT_TRUE(lines.contains(QStringLiteral("    - password: 未提供")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - password: 未保存")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 配置完整性: false")));
    EXPECT_FALSE(service().isConfigComplete());
}

// A password stored as plain text is read as is. Saving it again stores it protected, so the file
// no longer holds the plain text while the getter still returns it.
TEST_F(AppConfigServiceTest, APlainPasswordFromAnEarlierReleaseIsReadAsIsAndProtectedOnSave) {
    run(store()->setString(QStringLiteral("username"), QStringLiteral("alice")));
    run(store()->setString(QStringLiteral("password"), QStringLiteral("legacyPlain")));
    EXPECT_EQ(service().password(), QStringLiteral("legacyPlain"));
    EXPECT_TRUE(service().isConfigComplete());

    save(QStringLiteral("alice"), service().password());
    EXPECT_NE(store()->getString(QStringLiteral("password")), QStringLiteral("legacyPlain"));
    EXPECT_FALSE(fileContent().contains("legacyPlain"));
    EXPECT_EQ(service().password(), QStringLiteral("legacyPlain"));
}

TEST_F(AppConfigServiceTest, AProtectedPasswordThatCannotBeDecryptedReadsAsEmpty) {
    save(QStringLiteral("alice"), QStringLiteral("pw"));
    // The key is lost, as after moving the profile to another computer.
    ASSERT_TRUE(QFile::remove(folder() + QStringLiteral("/data_protection.key")));
    AppConfigService next(opener(), nullptr, kSettings);
    run(next.init());
    // A password that cannot be decrypted reads as empty, so the account is incomplete and not an
    // error.
    EXPECT_EQ(next.password(), QString());
    EXPECT_FALSE(next.isConfigComplete());
}

TEST_F(AppConfigServiceTest, AFailedProtectionFailsTheSaveWithItsLines) {
    // protect always throws, and isProtected reports false for any text.
    class FailingProtection : public platform::DataProtection {
    public:
        std::string protect(std::string_view) override {
            throw platform::DataProtectionError("no key");
        }
        std::optional<std::string> unprotect(std::string_view) override { return std::nullopt; }
        bool isProtected(std::string_view) const override { return false; }
    };
    AppConfigService config(opener(), std::make_shared<FailingProtection>(), kSettings);
    run(config.init());
    LogCapture log;
    const QString error = failureOf(config.saveConfig(
        {QStringLiteral("a"), QStringLiteral("b"), false, std::nullopt, std::nullopt}));
    const QString lines = log.take();
    // The protection error message comes back prefixed, and the log names the error type AppError.
    EXPECT_EQ(error, QStringLiteral("密码加密失败: no key"));
    EXPECT_TRUE(lines.contains(QStringLiteral("[AppConfigService] 保存基础配置失败:")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 错误类型: AppError")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 错误信息: 密码加密失败: no key")));
    // Nothing of the new account is stored, not even the user name.
    EXPECT_TRUE(store()->keys().isEmpty());
    EXPECT_TRUE(reopen().keys().isEmpty());
}

TEST_F(AppConfigServiceTest, AFailedDiskWriteFailsTheSaveAndKeepsThePreviousAccountInUse) {
    bool fail = false;
    // Once fail is set, every write throws, including the one for the new account.
    store([&fail](const QStringList&) {
        if (fail) {
            throw PreferencesWriteError(QStringLiteral("偏好设置写入失败: disk full"));
        }
    });
    save(QStringLiteral("olduser"), QStringLiteral("oldpass"), true);
    fail = true;
    LogCapture log;
    const QString error = failureOf(
        service().saveConfig({QStringLiteral("newuser"), QStringLiteral("newpass"), false,
                              QStringLiteral("https://new.example"), QStringLiteral("proxy")}));
    const QString lines = log.take();
    EXPECT_EQ(error, QStringLiteral("偏好设置写入失败: disk full"));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 错误类型: PreferencesWriteError")));
    EXPECT_FALSE(lines.contains(QStringLiteral("[AppConfigService] 基础配置保存完成")));
    const auto expectPrevious = [](const AppConfigService& config) {
        EXPECT_EQ(config.username(), QStringLiteral("olduser"));
        EXPECT_EQ(config.password(), QStringLiteral("oldpass"));
        EXPECT_TRUE(config.enableIpv6());
        // The setup save passed no apiUrl or detour, so the defaults remain.
        EXPECT_EQ(config.apiUrl(), kSettings.defaultApiUrl);
        EXPECT_EQ(config.ruleDownloadDetour(), QStringLiteral("direct"));
    };
    // The values in use are not updated by the failed save, so they match both the disk and a new
    // run.
    expectPrevious(service());  // this run goes on with what is on disk
    AppConfigService nextRun(freshOpener(), nullptr, kSettings);
    run(nextRun.init());
    expectPrevious(nextRun);
}

// The account is taken as a tuple of all five values, so a partly written save shows up as a
// mismatch.
TEST_F(AppConfigServiceTest, AKillAtAnyPointOfASaveLeavesThePreviousOrTheNewAccount) {
    using Account = std::tuple<QString, QString, bool, QString, QString>;
    const auto stored = [this] {
        AppConfigService next(freshOpener(), nullptr, kSettings);
        run(next.init());
        return Account{next.username(), next.password(), next.enableIpv6(), next.apiUrl(),
                       next.ruleDownloadDetour()};
    };
    save(QStringLiteral("olduser"), QStringLiteral("oldpass"), false,
         QStringLiteral("https://old.example"), QStringLiteral("direct"));
    const QByteArray previousFile = fileContent();
    const Account previous = stored();
    const Account next{QStringLiteral("newuser"), QStringLiteral("newpass"), true,
                       QStringLiteral("https://new.example"), QStringLiteral("proxy")};

    bool finished = false;
    for (int killAt = 1; killAt <= 10 && !finished; ++killAt) {
        SCOPED_TRACE(killAt);
        // The saved bytes are written back before each try, so every kill point starts from the
        // same previous file.
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(previousFile);
        file.close();
        finished = !killedAtWrite(storePath(), killAt, [&next](const PreferencesOpener& opener) {
            AppConfigService config(opener, nullptr, kSettings);
            run(config.init());
            const auto& [username, password, ipv6, apiUrl, detour] = next;
            run(config.saveConfig({username, password, ipv6, apiUrl, detour}));
        });
        const Account after = stored();
        EXPECT_TRUE(after == previous || after == next)
            << "user " << std::get<0>(after).toStdString() << ", password "
            << std::get<1>(after).toStdString();
        if (finished) {
            // A run that finished without being killed must leave the new account, not the
            // previous one.
            EXPECT_EQ(after, next);
        }
    }
    EXPECT_TRUE(finished);
}

// Migration happens in init and only for an account with both username and password. The host is
// matched without regard to case, and a bare host gains https. Scheme, port, path, query and
// fragment are kept while the host becomes the default's. An ftp scheme, another host, port 99999
// and empty text are left unchanged.
TEST_F(AppConfigServiceTest, MigratesOnlyCompleteAccountsOnTheLegacyHost) {
    struct Case {
        QString stored;
        bool complete;
        std::optional<QString> expected;  // nothing: left unchanged
    };
    const Case cases[] = {
        {QStringLiteral("https://old-api.example.net"), true,
         QStringLiteral("https://api.current.example")},
        {QStringLiteral("old-api.example.net"), true,
         QStringLiteral("https://api.current.example")},
        {QStringLiteral("http://OLD-API.example.net:8080/v2/base?q=1#frag"), true,
         QStringLiteral("http://api.current.example:8080/v2/base?q=1#frag")},
        {QStringLiteral("https://old-api.example.net"), false, std::nullopt},
        {QStringLiteral("ftp://old-api.example.net"), true, std::nullopt},
        {QStringLiteral("https://other.example.net"), true, std::nullopt},
        {QStringLiteral("other.example.net"), true, std::nullopt},
        {QStringLiteral("https://old-api.example.net:99999"), true, std::nullopt},
        {QString(), true, std::nullopt},
    };
    for (const Case& c : cases) {
        run(store()->setString(QStringLiteral("username"), QStringLiteral("alice")));
        if (c.complete) {
            run(store()->setString(QStringLiteral("password"), QStringLiteral("pw")));
        } else {
            run(store()->remove(QStringLiteral("password")));
        }
        run(store()->setString(QStringLiteral("api_url"), c.stored));
        // A new service for each case, because the rewrite happens when init runs.
        AppConfigService config(opener(), nullptr, kSettings);
        run(config.init());
        // Cases with no expected value must leave the stored text exactly as written.
        EXPECT_EQ(store()->getString(QStringLiteral("api_url")), c.expected.value_or(c.stored))
            << c.stored.toStdString();
    }
}

}  // namespace
}  // namespace quorv::app::testing
