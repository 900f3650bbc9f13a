/*
 * Exercises SettingsViewModel on a UiFixture whose account request and config import are lambdas
 * built here, so each test controls their answers and records their arguments. Each test opens a
 * page with openPage, which waits for the initial load. It then drives the page through setters,
 * the _saveSettings and _importConfig tasks, or the public save, submitImport and back calls.
 * Results are checked through QSignalSpy, captured log text, and settings read back from storage
 * by a fresh AppConfigService. The shared fields requests, accountFailure, packageInfoReadable and
 * importConfig are read when the page calls into them, so a test sets them before that call.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/ui/settings_view_model.h"
#include "tests/unit/app/account/log_capture.h"
#include "tests/unit/app/ui/ui_test_support.h"

namespace quorv::app::testing {
namespace {

// Canned answer of the fake account request. Its userId and expirationTime are later found in
// apiSingbox, its single server gives the logged server count of 1, and its pre-shared key must
// not appear in the log.
Json accountAnswer() {
    return Json::parse(R"({
        "dns": ["1.1.1.1"],
        "expirationTime": "2031-12-31T00:00:00",
        "userId": "u-7",
        "userFlow": "100GB",
        "rules": {"default": "proxy"},
        "servers": [{"address": "203.0.113.5", "port": 443, "protocol": "vasko",
                     "vaskoConfig": {"psk": "very-secret-psk"}}],
        "singboxConfig": {}
    })");
}

class SettingsViewModelTest : public UiFixture {
protected:
    // One account request as the view model sent it, appended in call order.
    struct Request {
        QString username;
        QString password;
    };

    // Builds fresh dependencies on each call. The account lambda records the credentials, then
    // throws ApiRequestError with accountFailure's text when that is set, and otherwise returns
    // accountAnswer(). The import lambda calls whatever importConfig holds at that moment, so a
    // test may replace it after the fixture exists.
    SettingsDeps deps() {
        SettingsDeps result{appConfig, apiSingbox, singboxConfig,
                            [this](QString username, QString password) -> QCoro::Task<Json> {
                                requests.push_back({username, password});
                                if (accountFailure) {
                                    throw ApiRequestError(*accountFailure);
                                }
                                co_return accountAnswer();
                            },
                            [this](QString text, bool enableIpv6) {
                                return importConfig(std::move(text), enableIpv6);
                            }};
        // A 20 ms close delay keeps the self-close quick. Tests that spin 60 ms afterwards wait
        // past it, so a delayed close would be counted.
        result.closeDelay = std::chrono::milliseconds(20);
        // Throws while packageInfoReadable is false, which drives the page into its
        // unknown-version fallback.
        result.packageInfo = [this] {
            if (!packageInfoReadable) {
                throw AppError(QStringLiteral("no package"));
            }
            return PackageInfo::current();
        };
        return result;
    }

    // Waits until isLoading turns false, so the stored settings are already in the page. A timeout
    // is only a non-fatal expectation failure, and the page is still returned.
    std::unique_ptr<SettingsViewModel> openPage() {
        auto page = std::make_unique<SettingsViewModel>(deps());
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    std::vector<Request> requests;
    // When set, each account request throws instead of answering.
    std::optional<QString> accountFailure;
    bool packageInfoReadable = true;
    // The default import succeeds with empty data. Import tests replace it before opening a page.
    std::function<QCoro::Task<ConfigImportData>(QString, bool)> importConfig =
        [](QString, bool) -> QCoro::Task<ConfigImportData> { co_return ConfigImportData{}; };
};

TEST_F(SettingsViewModelTest, OpensWithTheStoredSettingsAndTheVersion) {
    // Stores the account whose username and password the page is expected to load.
    storeAccount();
    run(appConfig.setEnableIpv6(true));
    run(appConfig.setRuleDownloadDetour(QStringLiteral("proxy")));
    auto page = openPage();
    EXPECT_EQ(page->username(), QStringLiteral("alice"));
    EXPECT_EQ(page->password(), QStringLiteral("secret-8"));
    EXPECT_TRUE(page->enableIpv6());
    EXPECT_EQ(page->ruleDownloadDetour(), QStringLiteral("proxy"));
    EXPECT_EQ(page->appVersion(), QStringLiteral("1.4.2+1"));
    // The password field starts masked.
    EXPECT_FALSE(page->showPassword());
}

TEST_F(SettingsViewModelTest, UnreadableVersionShowsUnknownAndIsLogged) {
    // Makes packageInfo throw, so the page shows its unknown-version text and logs the failure.
    packageInfoReadable = false;
    LogCapture log;
    auto page = openPage();
    EXPECT_EQ(page->appVersion(), QStringLiteral("未知版本"));
    EXPECT_TRUE(log.take().contains(QStringLiteral("[SettingsPage] 获取版本号失败")));
}

TEST_F(SettingsViewModelTest, BlankFieldsFailValidationWithoutARequest) {
    struct Case {
        QString username;
        QString password;
        QString usernameError;
        QString passwordError;
    };
    const QString needName = QStringLiteral("请输入用户名");
    const QString needPassword = QStringLiteral("请输入密码");
    // Whitespace-only input counts as blank, and each field is judged on its own. In the second
    // and third cases the other field's error stays empty.
    const std::vector<Case> cases = {
        {QString(), QString(), needName, needPassword},
        {QStringLiteral("   "), QStringLiteral("pw"), needName, QString()},
        {QStringLiteral("bob"), QStringLiteral(" \t "), QString(), needPassword},
    };
    for (const Case& c : cases) {
        // A fresh page per case, so errors from one case cannot carry into the next.
        auto page = openPage();
        page->setUsername(c.username);
        page->setPassword(c.password);
        // Capture starts after the page is open, so only the save's log lines are checked.
        LogCapture log;
        run(page->_saveSettings());
        EXPECT_TRUE(log.messages().contains(QStringLiteral("[SettingsPage] 表单验证失败")));
        EXPECT_EQ(page->usernameError(), c.usernameError);
        EXPECT_EQ(page->passwordError(), c.passwordError);
        EXPECT_FALSE(page->progressDialogVisible());
    }
    // No case reaches the account request.
    EXPECT_TRUE(requests.empty());
}

TEST_F(SettingsViewModelTest, SaveSendsAndStoresTrimmedCredentialsThenCloses) {
    auto page = openPage();
    // Clearing and then refreshing guarantees a cached config path exists, so the later check
    // shows that the save dropped it.
    singboxConfig.clearCache();
    run(singboxConfig.refreshConfigFile());
    ASSERT_TRUE(singboxConfig.cachedConfigPath().has_value());
    page->setUsername(QStringLiteral("  bob  "));
    // Both ends are trimmed but inner whitespace stays: " pass word\t" is sent and stored as "pass
    // word".
    page->setPassword(QStringLiteral(" pass word\t"));
    page->setEnableIpv6(true);
    page->setRuleDownloadDetour(QStringLiteral("proxy"));
    // The first argument of snackBarRequested is the text and the third is the duration in
    // milliseconds, as read below.
    QSignalSpy snackBar(page.get(), &SettingsViewModel::snackBarRequested);
    QSignalSpy closed(page.get(), &SettingsViewModel::closed);
    LogCapture log;
    run(page->_saveSettings());
    const QString output = log.take();

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].username, QStringLiteral("bob"));
    EXPECT_EQ(requests[0].password, QStringLiteral("pass word"));
    // A separate service reading the same storage shows the values were written, not only held by
    // the page.
    AppConfigService reread(opener());
    run(reread.init());
    EXPECT_EQ(reread.username(), QStringLiteral("bob"));
    EXPECT_EQ(reread.password(), QStringLiteral("pass word"));
    EXPECT_TRUE(reread.enableIpv6());
    EXPECT_EQ(reread.ruleDownloadDetour(), QStringLiteral("proxy"));
    // These come from accountAnswer, so the account reply is stored in apiSingbox as part of the
    // save.
    EXPECT_EQ(apiSingbox.userId(), QStringLiteral("u-7"));
    EXPECT_EQ(apiSingbox.expirationTime(), QStringLiteral("2031-12-31T00:00:00"));
    EXPECT_FALSE(singboxConfig.cachedConfigPath().has_value());

    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("设置保存成功"));
    EXPECT_EQ(snackBar.at(0).at(2).toInt(), 2000);
    ASSERT_EQ(closed.count(), 1);
    // closed(true) tells the opener that settings changed; back alone reports false.
    EXPECT_TRUE(closed.at(0).at(0).toBool());
    EXPECT_FALSE(page->progressDialogVisible());
    EXPECT_FALSE(page->isOnScreen());
    // The pre-shared key never reaches the log.
    EXPECT_FALSE(output.contains(QStringLiteral("very-secret-psk")));
    // The server count logged comes from accountAnswer, which lists one server.
    EXPECT_TRUE(output.contains(QStringLiteral("  - 服务器数量: 1")));
    EXPECT_TRUE(output.contains(QStringLiteral("[SettingsPage] 已清除SingBox配置文件缓存")));
}

TEST_F(SettingsViewModelTest, FailedAccountRequestStoresNothing) {
    storeAccount();
    // The request now throws, and the error dialog shows this text after the save-failure prefix.
    accountFailure = QStringLiteral("请求失败-密码错误");
    auto page = openPage();
    page->setUsername(QStringLiteral("mallory"));
    page->setPassword(QStringLiteral("wrong"));
    page->setEnableIpv6(true);
    QSignalSpy errors(page.get(), &SettingsViewModel::errorDialogRequested);
    QSignalSpy closed(page.get(), &SettingsViewModel::closed);
    LogCapture log;
    run(page->_saveSettings());
    // Runs past the 20 ms close delay, so a late close would show in the closed count.
    spin(std::chrono::milliseconds(60));

    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("保存设置失败: 请求失败-密码错误"));
    EXPECT_TRUE(log.take().contains(QStringLiteral("[SettingsPage] 保存设置失败")));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(page->progressDialogVisible());
    AppConfigService reread(opener());
    run(reread.init());
    // The earlier account stays and IPv6 remains off: a failed request writes none of the form's
    // fields.
    EXPECT_EQ(reread.username(), QStringLiteral("alice"));
    EXPECT_EQ(reread.password(), QStringLiteral("secret-8"));
    EXPECT_FALSE(reread.enableIpv6());
}

TEST_F(SettingsViewModelTest, PageClosedDuringSaveStillStoresButIsNotTouched) {
    auto page = openPage();
    page->setUsername(QStringLiteral("carol"));
    page->setPassword(QStringLiteral("pw"));
    // The task is created first, and the page is destroyed before the task is run to completion.
    auto save = page->_saveSettings();
    page.reset();
    run(std::move(save));
    spin(std::chrono::milliseconds(60));
    AppConfigService reread(opener());
    run(reread.init());
    // The stored username shows the save still finished its storage work after the page was gone.
    EXPECT_EQ(reread.username(), QStringLiteral("carol"));
}

TEST_F(SettingsViewModelTest, ImportErrorsAreShownByKind) {
    struct Case {
        std::function<void()> raise;
        QString shown;
    };
    // A ConfigImportException message is shown as it is, while an HttpError gets the
    // import-failure prefix.
    const std::vector<Case> cases = {
        {[] { throw ConfigImportException(QStringLiteral("导入字符串格式错误")); },
         QStringLiteral("导入字符串格式错误")},
        {[] { throw HttpError(QStringLiteral("连接超时")); }, QStringLiteral("导入失败: 连接超时")},
    };
    for (const Case& c : cases) {
        // Captures c by reference. c lives in cases for the whole loop, so the lambda stays valid
        // while this page uses it.
        importConfig = [&c](QString, bool) -> QCoro::Task<ConfigImportData> {
            c.raise();
            // Only present so the lambda is a coroutine; raise throws first, inside the task.
            co_return ConfigImportData{};
        };
        auto page = openPage();
        QSignalSpy errors(page.get(), &SettingsViewModel::errorDialogRequested);
        LogCapture log;
        run(page->_importConfig(QStringLiteral("sdwan://x")));
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(), c.shown);
        EXPECT_TRUE(log.take().contains(QStringLiteral("[SettingsPage] 导入失败")));
        EXPECT_FALSE(page->isImporting());
        EXPECT_FALSE(page->progressDialogVisible());
    }
}

TEST_F(SettingsViewModelTest, ImportPassesTheTextUntrimmedAndRefusesASecondOne) {
    std::vector<std::pair<QString, bool>> imports;
    // The single-shot gate holds the first import open for 30 ms, long enough to try a second
    // import while the first is pending.
    std::unique_ptr<QTimer> gate = std::make_unique<QTimer>();
    gate->setSingleShot(true);
    importConfig = [&](QString text, bool enableIpv6) -> QCoro::Task<ConfigImportData> {
        imports.emplace_back(text, enableIpv6);
        gate->start(std::chrono::milliseconds(30));
        co_await *gate;
        co_return ConfigImportData{QStringLiteral("dave"), QStringLiteral("pw-9"), QString()};
    };
    auto page = openPage();
    page->setEnableIpv6(true);
    QSignalSpy snackBar(page.get(), &SettingsViewModel::snackBarRequested);
    QSignalSpy closed(page.get(), &SettingsViewModel::closed);
    // The task is held rather than run, so isImporting is already true when the second import is
    // tried.
    auto first = page->_importConfig(QStringLiteral(" sdwan://abc \n"));
    EXPECT_TRUE(page->isImporting());
    // An import started while another runs returns without calling importConfig, as imports.size()
    // of 1 shows below.
    run(page->_importConfig(QStringLiteral("sdwan://second")));
    // The first import fills the form from its result while the test has not yet awaited it.
    ASSERT_TRUE(waitUntil([&] { return page->username() == QStringLiteral("dave"); }));
    EXPECT_EQ(page->password(), QStringLiteral("pw-9"));
    // The success has not closed the page yet; closing waits for closeDelay.
    EXPECT_EQ(closed.count(), 0);
    run(std::move(first));

    ASSERT_EQ(imports.size(), 1u);
    // The text reaches importConfig untrimmed, together with the page's current IPv6 setting.
    EXPECT_EQ(imports[0].first, QStringLiteral(" sdwan://abc \n"));
    EXPECT_TRUE(imports[0].second);
    ASSERT_EQ(snackBar.count(), 1);
    EXPECT_EQ(snackBar.at(0).at(0).toString(), QStringLiteral("导入成功"));
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
}

TEST_F(SettingsViewModelTest, ImportDialogClearsTheFieldAndAnEmptyTextStillImports) {
    std::vector<QString> imports;
    // Records each text, then throws the importer's empty-text error.
    importConfig = [&](QString text, bool) -> QCoro::Task<ConfigImportData> {
        imports.push_back(text);
        throw ConfigImportException(QStringLiteral("导入字符串不能为空"));
        // Only present so the lambda is a coroutine; the throw above ends it.
        co_return ConfigImportData{};
    };
    auto page = openPage();
    page->setImportText(QStringLiteral("left over"));
    QSignalSpy dialog(page.get(), &SettingsViewModel::importDialogRequested);
    // Opening the dialog clears the leftover text and emits importDialogRequested once.
    page->showImportDialog();
    EXPECT_EQ(dialog.count(), 1);
    EXPECT_TRUE(page->importText().isEmpty());
    // The cleared field is still submitted: importConfig receives an empty string, so the empty
    // check is left to the importer.
    page->submitImport(page->importText());
    ASSERT_TRUE(waitUntil([&] { return !imports.empty() && !page->isImporting(); }));
    EXPECT_EQ(imports, std::vector<QString>{QString()});
}

TEST_F(SettingsViewModelTest, FifthVersionTapOpensTheLogViewerAndCountsAgain) {
    auto page = openPage();
    QSignalSpy viewer(page.get(), &SettingsViewModel::logViewerRequested);
    // Four taps emit nothing.
    for (int tap = 1; tap <= 4; ++tap) {
        page->tapVersion();
    }
    EXPECT_EQ(viewer.count(), 0);
    // The fifth tap emits logViewerRequested and resets the count to 0, so four more taps again
    // stay below the threshold.
    page->tapVersion();
    EXPECT_EQ(viewer.count(), 1);
    EXPECT_EQ(page->versionTapCount(), 0);
    for (int tap = 1; tap <= 4; ++tap) {
        page->tapVersion();
    }
    EXPECT_EQ(viewer.count(), 1);

    // A page opened afresh starts at zero.
    auto reopened = openPage();
    // The tap count belongs to each page instance.
    EXPECT_EQ(reopened->versionTapCount(), 0);
}

TEST_F(SettingsViewModelTest, BackClosesWithoutAResultAndStoresNothing) {
    auto page = openPage();
    page->setUsername(QStringLiteral("erin"));
    page->setPassword(QStringLiteral("pw"));
    QSignalSpy closed(page.get(), &SettingsViewModel::closed);
    page->back();
    // A second back emits nothing more: closed fires once, with false.
    page->back();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
    EXPECT_TRUE(requests.empty());
    AppConfigService reread(opener());
    run(reread.init());
    // The fields typed into the page were not stored.
    EXPECT_TRUE(reread.username().isEmpty());
}

// Back pressed in the moment between the success and the page closing itself: the result stays,
// so the home page still renews its panel.
TEST_F(SettingsViewModelTest, BackRightAfterASuccessStillReportsIt) {
    struct Case {
        const char* name;
        const char* message;
        std::function<void(SettingsViewModel&)> succeed;
    };
    // Each case reaches success through a public entry point, save or submitImport. That call
    // starts the task without the test awaiting it, hence the waits below.
    const std::vector<Case> cases = {
        {"save", "设置保存成功",
         [](SettingsViewModel& page) {
             page.setUsername(QStringLiteral("bob"));
             page.setPassword(QStringLiteral("pw"));
             page.save();
         }},
        {"import", "导入成功",
         [](SettingsViewModel& page) { page.submitImport(QStringLiteral("sdwan://x")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDeps slow = deps();
        // The page would close itself only after the test is over.
        slow.closeDelay = std::chrono::hours(1);
        SettingsViewModel page(std::move(slow));
        ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
        QSignalSpy snackBar(&page, &SettingsViewModel::snackBarRequested);
        QSignalSpy closed(&page, &SettingsViewModel::closed);
        c.succeed(page);
        // The snack bar marks the success.
        ASSERT_TRUE(waitUntil([&] { return snackBar.count() == 1; }));
        EXPECT_EQ(snackBar.at(0).at(0).toString(), QString::fromUtf8(c.message));
        EXPECT_EQ(closed.count(), 0);
        // back in this window emits closed(true), carrying the success instead of a plain back's
        // false.
        page.back();
        ASSERT_EQ(closed.count(), 1);
        EXPECT_TRUE(closed.at(0).at(0).toBool());
    }
}

}  // namespace
}  // namespace quorv::app::testing
