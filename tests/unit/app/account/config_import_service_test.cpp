#include "app/services/config_import_service.h"

#include <gtest/gtest.h>

#include "app/services/singbox_config_service.h"
#include "tests/unit/app/account/account_api_fixture.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {
namespace {

using quorv::testing::AccountApiScenario;
using quorv::testing::AccountApiServer;

// Builds an import string from raw bytes, so cases can put malformed or non-UTF-8 content behind
// the lowercase prefix the parser requires.
QString importString(const QByteArray& decoded) {
    return QStringLiteral("sdwan://") + QString::fromLatin1(decoded.toBase64());
}

class ConfigImportTest : public AccountApiFixture {
protected:
    // Created once on first use and then reused for every call in the test, so the loop below
    // imports repeatedly through the same service.
    ConfigImportService& importer() {
        if (!importer_) {
            importer_ = std::make_unique<ConfigImportService>(config(), subscription(), client(),
                                                              SingboxConfigService::instance());
        }
        return *importer_;
    }
    QString serverImport(const QString& username = QStringLiteral("newuser"),
                         const QString& password = QStringLiteral("newpass")) {
        // The URL is the test server's base URL, which already has a scheme, so the parser keeps
        // it unchanged and the fetch reaches the local server.
        return importString((username + ':' + password + '#' + server_.baseUrl()).toUtf8());
    }
    // Everything the store holds, as the next run would read it.
    QMap<QString, QString> storedTexts() const {
        // A fresh store read from the file, not the in-memory copy, so only what was written to
        // disk counts. A key without text shows as <true> only when it reads as boolean true;
        // every other key shows as <false>.
        const PreferencesStore next = reopen();
        QMap<QString, QString> texts;
        for (const QString& key : next.keys()) {
            if (const auto text = next.getString(key)) {
                texts.insert(key, *text);
            } else {
                texts.insert(key, next.getBool(key) == true ? QStringLiteral("<true>")
                                                            : QStringLiteral("<false>"));
            }
        }
        return texts;
    }
    // Stores an older account with no API URL, so the URL getter falls back to its default,
    // together with an older subscription. Later imports then have values to replace, keep or
    // restore.
    void storePreviousAccount() {
        run(config().init());
        run(config().saveConfig({QStringLiteral("olduser"), QStringLiteral("oldpass"), true,
                                 std::nullopt, QStringLiteral("proxy")}));
        run(subscription().setSingboxConfig(ApiSingboxConfigModel::fromJson(Json::parse(
            R"({"userId":"old-id","dns":["9.9.9.9"],"expirationTime":"2029-01-01"})"))));
    }

    std::unique_ptr<ConfigImportService> importer_;
};

TEST_F(ConfigImportTest, ParseFailsWithTheTextForEachFault) {
    // Each input is paired with the exact message of the ConfigImportException it must raise. The
    // faults are blank input, a wrong or uppercase scheme, text that is not Base64 or not UTF-8, a
    // missing or repeated '#', a credential part without exactly one ':', and an empty username,
    // password or URL.
    const std::pair<QString, const char*> cases[] = {
        {QString(), "请输入导入字符串"},
        {QStringLiteral(" \n\t "), "请输入导入字符串"},
        {QStringLiteral("https://example.com"), "导入格式错误，应以 sdwan:// 开头"},
        {QStringLiteral("SDWAN://") + importString("u:p#h").mid(8),
         "导入格式错误，应以 sdwan:// 开头"},
        {QStringLiteral("sdwan://not*base64"), "导入字符串无法解析"},
        {QStringLiteral("sdwan://dTpw"), "导入格式错误，应为 username:password#apiURL 格式"},
        {importString("\xff\xfe:p#h"), "导入字符串无法解析"},
        {QStringLiteral("sdwan://"), "导入格式错误，应为 username:password#apiURL 格式"},
        {importString("u:p#h#frag"), "导入格式错误，应为 username:password#apiURL 格式"},
        {importString("u:p:w#h"), "导入格式错误，用户名和密码应为 username:password 格式"},
        {importString("up#h"), "导入格式错误，用户名和密码应为 username:password 格式"},
        {importString(":p#h"), "导入数据不完整"},
        {importString("u:#h"), "导入数据不完整"},
        {importString("u:p#"), "导入数据不完整"},
    };
    ConfigImportService parser(config(), subscription(), client(),
                               SingboxConfigService::instance());
    // A case that parses without throwing is reported as a failure naming the accepted text.
    for (const auto& [text, expected] : cases) {
        try {
            parser.parse(text);
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const ConfigImportException& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(expected)) << text.toStdString();
        }
    }
}

TEST_F(ConfigImportTest, ParseTrimsAndAddsHttpsOnlyWhenThereIsNoScheme) {
    ConfigImportService parser(config(), subscription(), client(),
                               SingboxConfigService::instance());
    const std::pair<QString, ConfigImportData> cases[] = {
        {QStringLiteral("\n  ") + importString("张三:密码#api.example.com") +
             QStringLiteral(" \r\n"),
         {QStringLiteral("张三"), QStringLiteral("密码"),
          QStringLiteral("https://api.example.com")}},
        {importString("u:p#http://api.example.com:8080"),
         {QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("http://api.example.com:8080")}},
        {importString("u:p#HTTPS://api.example.com"),
         {QStringLiteral("u"), QStringLiteral("p"),
          QStringLiteral("https://HTTPS://api.example.com")}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parser.parse(text), expected) << text.toStdString();
    }
}

TEST_F(ConfigImportTest, ImportReplacesAccountAndSubscriptionAndClearsTheCache) {
    storePreviousAccount();
    LogCapture log;
    // The second argument becomes the stored IPv6 flag: false here, true in the next test.
    const ConfigImportData data = run(importer().importConfig(serverImport(), false));
    const QString lines = log.take();
    EXPECT_EQ(data, (ConfigImportData{QStringLiteral("newuser"), QStringLiteral("newpass"),
                                      server_.baseUrl()}));
    EXPECT_EQ(config().username(), QStringLiteral("newuser"));
    EXPECT_EQ(config().password(), QStringLiteral("newpass"));
    EXPECT_EQ(config().apiUrl(), server_.baseUrl());
    EXPECT_FALSE(config().enableIpv6());
    EXPECT_EQ(config().ruleDownloadDetour(), QStringLiteral("proxy"));  // untouched
    // These values come from the test server's sample answer and replace the old user id and DNS
    // list written by storePreviousAccount.
    EXPECT_EQ(subscription().userId(), QStringLiteral("4f6c9a52-0c1e-4d55-9c1b-8f1f6f0e2a11"));
    EXPECT_EQ(subscription().dns(),
              QStringList{QStringLiteral("https://dns.example.net/dns-query")});
    EXPECT_EQ(subscription().servers().size(), 2u);
    // The log must report the parse and the cache clearing but never contain the new password, and
    // the cached config path must be gone afterwards.
    EXPECT_TRUE(lines.contains(QStringLiteral("[ConfigImportService] 导入字符串解析成功")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SingboxConfigService] 清除配置文件缓存")));
    EXPECT_FALSE(lines.contains(QStringLiteral("newpass")));
    EXPECT_FALSE(SingboxConfigService::instance().cachedConfigPath().has_value());
}

TEST_F(ConfigImportTest, ImportReplaceDropsSubscriptionKeysTheAnswerLacks) {
    storePreviousAccount();
    // Without dns and expirationTime in the answer, the replace must drop the old stored keys
    // instead of keeping the previous values.
    Json answer = AccountApiServer::sampleAnswer();
    answer.erase("dns");
    answer.erase("expirationTime");
    server_.setAnswer(answer);
    run(importer().importConfig(serverImport(), true));
    // Checked on disk through storedTexts, not only through the getter.
    EXPECT_FALSE(storedTexts().contains(QStringLiteral("dns")));
    EXPECT_EQ(subscription().expirationTime(), QString());
    EXPECT_TRUE(config().enableIpv6());
}

TEST_F(ConfigImportTest, NothingIsStoredWhenTheFetchOrTheCheckFails) {
    // One snapshot serves every case, since each failure must leave the stored texts exactly as
    // they were.
    storePreviousAccount();
    const QMap<QString, QString> before = storedTexts();
    struct Case {
        AccountApiScenario scenario;
        std::optional<Json> answer;
        const char* expected;
    };
    // Variants of the sample answer: an empty userId, no servers key and an empty servers array
    // fail the completeness check, while servers of the wrong type fail with a JSON type error.
    Json withoutUserId = AccountApiServer::sampleAnswer();
    withoutUserId["userId"] = "";
    Json withoutServers = AccountApiServer::sampleAnswer();
    withoutServers.erase("servers");
    Json emptyServers = AccountApiServer::sampleAnswer();
    emptyServers["servers"] = Json::array();
    Json wrongType = AccountApiServer::sampleAnswer();
    wrongType["servers"] = "none";
    // The first two cases fail in the fetch itself: a refusal from the server, and data whose
    // decryption padding is invalid.
    const Case cases[] = {
        {AccountApiScenario::refused, std::nullopt, "请求失败-账号已过期"},
        {AccountApiScenario::dataBadPadding, std::nullopt, "解密失败: 填充无效"},
        {AccountApiScenario::ok, withoutUserId, "导入配置不完整"},
        {AccountApiScenario::ok, withoutServers, "导入配置不完整"},
        {AccountApiScenario::ok, emptyServers, "导入配置不完整"},
        {AccountApiScenario::ok, wrongType, "类型错误: \"servers\" 应为 array，实际为 string"},
    };
    for (const Case& c : cases) {
        server_.setScenario(c.scenario);
        // The answer is reset for every case, so one variant cannot leak into the next while the
        // same importer is reused.
        server_.setAnswer(c.answer.value_or(AccountApiServer::sampleAnswer()));
        LogCapture log;
        EXPECT_EQ(failureOf(importer().importConfig(serverImport(), false)),
                  QString::fromUtf8(c.expected));
        // No rollback is logged, because nothing was written before the failure.
        EXPECT_FALSE(log.take().contains(QStringLiteral("回滚")));
        EXPECT_EQ(storedTexts(), before) << c.expected;
    }
}

TEST_F(ConfigImportTest, AFailedStoreRollsBackToExactlyThePreviousKeys) {
    bool failServers = false;
    // The hook sees the key list of each file write. It throws once when a write includes servers,
    // then lets every later write through so that the rollback succeeds.
    store([&failServers](const QStringList& keys) {
        if (failServers && keys.contains(QStringLiteral("servers"))) {
            failServers = false;
            throw std::runtime_error("disk error while storing servers");
        }
    });
    storePreviousAccount();
    const QMap<QString, QString> before = storedTexts();
    const QString previousPassword = config().password();

    failServers = true;
    LogCapture log;
    // The store error reaches the caller unchanged, and the log must not report a failed rollback.
    EXPECT_EQ(failureOf(importer().importConfig(serverImport(), false)),
              QStringLiteral("disk error while storing servers"));
    const QString lines = log.take();
    EXPECT_FALSE(lines.contains(QStringLiteral("导入失败后回滚配置失败")));

    QMap<QString, QString> after = storedTexts();
    // The password is protected anew, so its stored text differs; its value does not.
    EXPECT_EQ(config().password(), previousPassword);
    after.remove(QStringLiteral("password"));
    QMap<QString, QString> expected = before;
    expected.remove(QStringLiteral("password"));
    // The URL getter gave the default before the import; the rollback stores it.
    expected.insert(QStringLiteral("api_url"), config().settings().defaultApiUrl);
    EXPECT_EQ(after, expected);
}

TEST_F(ConfigImportTest, AFailedRollbackIsLoggedAndTheStoreErrorPassedOn) {
    bool armed = false;
    bool importFailed = false;
    // The hook stays quiet while storePreviousAccount writes. Once armed, it fails the first write
    // that carries singboxConfig, then the next write carrying username, and then disarms.
    store([&](const QStringList& keys) {
        if (!armed) {
            return;
        }
        if (!importFailed && keys.contains(QStringLiteral("singboxConfig"))) {
            importFailed = true;  // the replace of the subscription
            throw std::runtime_error("disk error singboxConfig");
        }
        if (importFailed && keys.contains(QStringLiteral("username"))) {
            armed = false;  // the rollback's first write
            throw std::runtime_error("disk error username");
        }
    });
    storePreviousAccount();
    armed = true;
    LogCapture log;
    // The caller gets the import's own store error, not the rollback's. The rollback error appears
    // only in the log line, with two spaces before ERROR.
    EXPECT_EQ(failureOf(importer().importConfig(serverImport(), false)),
              QStringLiteral("disk error singboxConfig"));
    EXPECT_TRUE(log.take().contains(QStringLiteral(
        "[ConfigImportService] 导入失败后回滚配置失败  ERROR: disk error username")));
}

}  // namespace
}  // namespace quorv::app::testing
