/*
 * Tests a service that keeps each member of a subscription (config, DNS list, user id and flow,
 * rules, servers, expiry) under its own preferences key, holding the subscription's JSON in the
 * store. The fixture builds the service lazily over the fixture's opener and gives it a clock
 * lambda that reads now_, so expiry tests move time by assigning now_. Tests check the stored text
 * forms, merge versus replace, reading damaged stored text, expiry comparison, snapshot and
 * restore, all-or-nothing results when a write is killed, log lines, and failed writes that leave
 * the previous subscription whole.
 */
#include "app/services/api_singbox_service.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/app/account/account_test_support.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {
namespace {

class ApiSingboxServiceTest : public StoreFixture {
protected:
    // Creates the service and runs init only on the first call, so every later call in a test
    // returns the same instance, and values put in through store() before the first call are there
    // when init runs.
    ApiSingboxService& service() {
        if (!service_) {
            service_ =
                std::make_unique<ApiSingboxService>(opener(), nullptr, [this] { return now_; });
            run(service_->init());
        }
        return *service_;
    }
    // Parses inline JSON into the model, so each test states its subscription as text.
    static ApiSingboxConfigModel model(const char* json) {
        return ApiSingboxConfigModel::fromJson(Json::parse(json));
    }

    QDateTime now_ = QDateTime::currentDateTime();
    std::unique_ptr<ApiSingboxService> service_;
};

// Every member is present here; the second server carries only a null port, and singboxConfig
// holds a non-ASCII value, which the test below expects stored unescaped.
const char* const kFull = R"({
    "dns": ["223.5.5.5"], "userId": "u1", "userFlow": "f1", "expirationTime": "2030-01-01",
    "rules": {"direct": [{"name": "cn"}], "defaultAction": "proxy"},
    "servers": [{"address": "a", "port": 443, "vaskoConfig": {"psk": "k"}}, {"port": null}],
    "singboxConfig": {"x": "值"}})";

// The expected texts show that nested members missing from the input are written as explicit
// nulls, that vaskoConfig appears only on the server that had it, and that userId, userFlow and
// expirationTime are stored bare rather than as quoted JSON.
TEST_F(ApiSingboxServiceTest, StoresEachMemberUnderItsKeyInItsForm) {
    run(service().setSingboxConfig(model(kFull)));
    // reopen reads the file again, so these checks see what reached disk and not values held in
    // memory.
    const PreferencesStore next = reopen();
    const auto text = [&next](const char* key) {
        return next.getString(QString::fromLatin1(key)).value_or(QStringLiteral("<none>"));
    };
    EXPECT_EQ(text("singboxConfig"), QStringLiteral(R"({"x":"值"})"));
    EXPECT_EQ(text("dns"), QStringLiteral(R"(["223.5.5.5"])"));
    EXPECT_EQ(text("userId"), QStringLiteral("u1"));
    EXPECT_EQ(text("userFlow"), QStringLiteral("f1"));
    EXPECT_EQ(
        text("rules"),
        QStringLiteral(
            R"({"direct":[{"name":"cn","version":null,"file":null}],"block":null,"proxy":null,"defaultAction":"proxy"})"));
    EXPECT_EQ(
        text("servers"),
        QStringLiteral(
            R"([{"address":"a","port":443,"protocol":null,"publicKey":null,"sni":null,"vaskoConfig":{"psk":"k","compress":null}},)"
            R"({"address":null,"port":null,"protocol":null,"publicKey":null,"sni":null}])"));
    EXPECT_EQ(text("expirationTime"), QStringLiteral("2030-01-01"));

    // The getters must equal the parsed model, so the stored JSON reads back to the same servers
    // and rules.
    ApiSingboxService& subscription = service();
    EXPECT_EQ(subscription.dns(), QStringList{QStringLiteral("223.5.5.5")});
    EXPECT_EQ(subscription.servers(), *model(kFull).servers);
    EXPECT_EQ(subscription.rules(), *model(kFull).rules);
    EXPECT_TRUE(subscription.isSingboxConfigComplete());
}

// A save merges: userId becomes u2 and both servers stay. A replace keeps only the members the
// model holds, so the file ends with the single userId key and the subscription is no longer
// complete.
TEST_F(ApiSingboxServiceTest, SaveKeepsMembersTheAnswerLacksAndReplaceRemovesThem) {
    run(service().setSingboxConfig(model(kFull)));
    const ApiSingboxConfigModel partial = model(R"({"userId": "u2"})");
    run(service().saveSingboxConfig(partial));
    EXPECT_EQ(service().userId(), QStringLiteral("u2"));
    EXPECT_EQ(service().servers().size(), 2u);

    run(service().replaceSingboxConfig(partial));
    EXPECT_EQ(reopen().keys(), QStringList{QStringLiteral("userId")});
    EXPECT_TRUE(service().servers().empty());
    EXPECT_FALSE(service().isSingboxConfigComplete());
}

// Each case has the wrong shape for its key: a non-object array element, an object where an array
// belongs, a string port, a non-string DNS entry, an array where an object belongs, or text that
// is not JSON. Each must read as the empty value and not throw.
TEST_F(ApiSingboxServiceTest, UnreadableStoredTextsGiveTheEmptyValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"servers", R"([{"address":"a"},5])"},
        {"servers", R"({"address":"a"})"},
        {"servers", R"([{"port":"443"}])"},
        {"servers", "not json"},
        {"dns", R"(["1.1.1.1",2])"},
        {"dns", R"("1.1.1.1")"},
        {"dns", "["},
        {"rules", R"([])"},
        {"rules", R"({"direct":"x"})"},
        {"rules", "{"},
    };
    // A damaged file can hold anything, nesting deep enough to break a recursive reader too.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 100000 opening brackets followed by 100000 closing ones; servers() must return empty instead
    // of running out of stack.
    run(store()->setString(QStringLiteral("servers"), QString::fromStdString(deep)));
    EXPECT_TRUE(service().servers().empty());

    run(service().setUserId(QStringLiteral("u1")));
    for (const auto& [key, stored] : cases) {
        const QString name = QString::fromLatin1(key);
        run(store()->setString(name, QString::fromUtf8(stored)));
        if (name == QLatin1String("servers")) {
            EXPECT_TRUE(service().servers().empty()) << stored;
        } else if (name == QLatin1String("dns")) {
            EXPECT_TRUE(service().dns().isEmpty()) << stored;
        } else {
            EXPECT_EQ(service().rules(), RulesModel{}) << stored;
        }
        // Removing the key after each case means only one damaged key is in the store at a time.
        run(store()->remove(QString::fromLatin1(key)));
    }
    // One bad element makes the whole servers text unreadable, so the subscription counts as
    // incomplete even with userId set.
    run(store()->setString(QStringLiteral("servers"), QStringLiteral(R"([{"address":"a"},5])")));
    EXPECT_FALSE(service().isSingboxConfigComplete());
}

// Expiry is a strict comparison: at exactly 12:00:00 UTC the config is still valid, and one second
// later it has expired.
TEST_F(ApiSingboxServiceTest, ExpiryIsStrictlyAfterTheInstant) {
    const QDateTime expiry(QDate(2030, 6, 1), QTime(12, 0, 0), QTimeZone::utc());
    run(service().setExpirationTime(QStringLiteral("2030-06-01T12:00:00Z")));
    now_ = expiry;
    EXPECT_FALSE(service().isConfigExpired());
    now_ = expiry.addSecs(1);
    EXPECT_TRUE(service().isConfigExpired());

    // A date alone expires at local midnight at the start of that day.
    run(service().setExpirationTime(QStringLiteral("2030-06-01")));
    // A bare date is taken as local midnight, so midnight itself is not expired and midnight plus
    // 1 ms is.
    now_ = QDateTime(QDate(2030, 6, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_FALSE(service().isConfigExpired());
    now_ = now_.addMSecs(1);
    EXPECT_TRUE(service().isConfigExpired());

    // Fifty years after the date, empty text, a non-date, and month 13 all read as never expiring,
    // because text that cannot be parsed gives no expiry.
    now_ = expiry.addYears(50);
    for (const QString& text : {QString(), QStringLiteral("never"), QStringLiteral("2030-13-01")}) {
        run(service().setExpirationTime(text));
        EXPECT_FALSE(service().isConfigExpired()) << text.toStdString();
    }
}

// The snapshot holds one entry per subscription key in a fixed order, with the text if the key is
// present and nullopt if it is absent. username is not one of these keys, so it is neither
// captured nor touched.
TEST_F(ApiSingboxServiceTest, ASnapshotRestoresExactlyTheKeysThatWerePresent) {
    run(service().setSingboxConfig(model(R"({"userId": "u1", "dns": ["8.8.8.8"]})")));
    run(store()->setString(QStringLiteral("username"), QStringLiteral("not a subscription key")));
    const ApiSingboxService::ApiInfo snapshot = service().getApiInfo();
    // Seven entries, one for each subscription member, even though only two are stored.
    ASSERT_EQ(snapshot.size(), 7u);
    EXPECT_EQ(snapshot[0].first, QStringLiteral("singboxConfig"));
    EXPECT_FALSE(snapshot[0].second.has_value());
    EXPECT_EQ(snapshot[1],
              std::make_pair(QStringLiteral("dns"),
                             std::optional<QString>(QStringLiteral(R"(["8.8.8.8"])"))));

    run(service().replaceSingboxConfig(model(kFull)));
    // Restore writes the present entries and removes the absent ones, so after a full replace only
    // dns and userId return, next to the untouched username.
    run(service().restoreApiInfo(snapshot));
    QStringList keys = reopen().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("dns"), QStringLiteral("userId"),
                                 QStringLiteral("username")}));
    EXPECT_EQ(service().userId(), QStringLiteral("u1"));
}

// Each update kind runs once uninterrupted to get the final state. Then, for killAt 1 to 20, the
// previous file is put back and the run is killed at its killAt-th write. killedAtWrite returns
// false once the update finishes before that write, which ends the loop.
TEST_F(ApiSingboxServiceTest, AKillAtAnyPointLeavesThePreviousOrTheNewSubscription) {
    // A fresh opener reads the disk anew, so nothing cached by the killed run can leak into the
    // result.
    const auto storedInfo = [this] {
        ApiSingboxService next(freshOpener());
        run(next.init());
        return next.getApiInfo();
    };
    const auto storePrevious = [this](const char* json) {
        // Deleting the file first makes the replace start from an empty store, so the previous
        // state is exactly previousJson.
        QFile::remove(storePath());
        run(ApiSingboxService(freshOpener()).replaceSingboxConfig(model(json)));
    };
    const char* const previousJson =
        R"({"userId": "old-id", "userFlow": "old-flow", "dns": ["9.9.9.9"],
            "servers": [{"address": "old", "vaskoConfig": {"psk": "old-psk"}}]})";
    // Without "dns" and "userFlow": a replace removes them, a save keeps them.
    const char* const nextJson =
        R"({"userId": "new-id", "expirationTime": "2031-01-01", "rules": {"defaultAction": "proxy"},
            "servers": [{"address": "new", "vaskoConfig": {"psk": "new-psk"}}]})";
    const struct {
        const char* name;
        std::function<QCoro::Task<>(ApiSingboxService&, ApiSingboxConfigModel)> update;
    } updates[] = {
        {"replace", [](ApiSingboxService& s,
                       ApiSingboxConfigModel m) { return s.replaceSingboxConfig(std::move(m)); }},
        {"save", [](ApiSingboxService& s,
                    ApiSingboxConfigModel m) { return s.saveSingboxConfig(std::move(m)); }},
    };
    for (const auto& update : updates) {
        SCOPED_TRACE(update.name);
        // The complete result, from an update that was not killed.
        storePrevious(previousJson);
        const ApiSingboxService::ApiInfo previous = storedInfo();
        ApiSingboxService whole(freshOpener());
        run(update.update(whole, model(nextJson)));
        const ApiSingboxService::ApiInfo next = storedInfo();
        // The two states must differ, or the check below could not tell a partial write from
        // either end state.
        ASSERT_NE(previous, next);

        bool finished = false;
        for (int killAt = 1; killAt <= 20 && !finished; ++killAt) {
            SCOPED_TRACE(killAt);
            storePrevious(previousJson);
            finished = !killedAtWrite(storePath(), killAt, [&](const PreferencesOpener& opener) {
                ApiSingboxService subscription(opener);
                run(update.update(subscription, model(nextJson)));
            });
            const ApiSingboxService::ApiInfo after = storedInfo();
            // Any mix of old and new members, such as new servers alongside the old dns, fails
            // here.
            EXPECT_TRUE(after == previous || after == next);
        }
        // The update must finish within 20 writes for the loop to have covered every kill point.
        EXPECT_TRUE(finished);
    }
}

// Each member is logged on its own line. DNS and servers appear only as counts and singboxConfig
// only as provided or not, so server secrets never reach the log. An empty model logs null, a
// count of 0 and not provided.
TEST_F(ApiSingboxServiceTest, SaveLogsItsArgumentsWithoutServerSecrets) {
    LogCapture log;
    run(service().saveSingboxConfig(model(kFull)));
    const QString lines = log.take();
    for (
        const char* expected :
        {"[ApiSingboxService] 开始批量保存SingBox配置...", "    - singboxConfig: 已提供",
         "    - dns: 1 个DNS服务器", "    - userId: u1", "    - userFlow: f1",
         R"(    - rules: {"direct":[{"name":"cn","version":null,"file":null}],"block":null,"proxy":null,"defaultAction":"proxy"})",
         "    - servers: 2 个服务器", "    - expirationTime: 2030-01-01",
         "[ApiSingboxService] SingBox配置批量保存完成"}) {
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
    }
    // The psk values sit only inside servers, which are logged by count, so the key name must not
    // appear anywhere.
    EXPECT_FALSE(lines.contains(QStringLiteral("\"psk\"")));
    LogCapture empty;
    run(service().saveSingboxConfig(ApiSingboxConfigModel{}));
    const QString emptyLines = empty.take();
    EXPECT_TRUE(emptyLines.contains(QStringLiteral("    - userId: null")));
    EXPECT_TRUE(emptyLines.contains(QStringLiteral("    - dns: 0 个DNS服务器")));
    EXPECT_TRUE(emptyLines.contains(QStringLiteral("    - singboxConfig: 未提供")));
}

TEST_F(ApiSingboxServiceTest, AFailedWriteIsLoggedAndPassedOnAndStoresNothing) {
    bool failServers = false;
    // The hook throws for any write whose key batch includes servers. It is off during setup so
    // the previous subscription can be stored.
    store([&](const QStringList& keys) {
        if (failServers && keys.contains(QStringLiteral("servers"))) {
            throw std::runtime_error("disk error");
        }
    });
    const ApiSingboxConfigModel previous = model(R"({"userId": "u0", "servers": [{"port": 1}]})");
    run(service().setSingboxConfig(previous));
    failServers = true;
    LogCapture log;
    EXPECT_EQ(failureOf(service().saveSingboxConfig(model(kFull))), QStringLiteral("disk error"));
    const QString lines = log.take();
    // The failure is logged by both the inner setSingboxConfig step and the outer save, and the
    // message is passed on to the caller.
    EXPECT_TRUE(lines.contains(QStringLiteral("[ApiSingboxService] setSingboxConfig保存失败:")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[ApiSingboxService] 保存SingBox配置失败:")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  - 错误信息: disk error")));
    // Neither the file nor the values in use hold any member of the failed write.
    const PreferencesStore next = reopen();
    // userId was in the same batch as servers, so u0 staying shows that none of the batch was
    // written.
    EXPECT_EQ(next.getString(QStringLiteral("userId")), QStringLiteral("u0"));
    EXPECT_FALSE(next.contains(QStringLiteral("dns")));
    // The values in use also stay as before; memory is updated only after the write succeeds.
    EXPECT_EQ(service().userId(), QStringLiteral("u0"));
    EXPECT_EQ(service().servers(), *previous.servers);
    EXPECT_TRUE(service().dns().isEmpty());

    // The same for a replace and a restore: the previous subscription stays whole.
    EXPECT_EQ(failureOf(service().replaceSingboxConfig(model(kFull))),
              QStringLiteral("disk error"));
    // A restore whose entries include servers (nullopt meaning remove) hits the same failing
    // batch, so userId x is never applied.
    EXPECT_EQ(
        failureOf(service().restoreApiInfo({{QStringLiteral("servers"), std::nullopt},
                                            {QStringLiteral("userId"), QStringLiteral("x")}})),
        QStringLiteral("disk error"));
    EXPECT_EQ(reopen().getString(QStringLiteral("userId")), QStringLiteral("u0"));
    EXPECT_EQ(service().userId(), QStringLiteral("u0"));
    EXPECT_EQ(service().servers(), *previous.servers);
}

}  // namespace
}  // namespace quorv::app::testing
