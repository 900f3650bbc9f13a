/*
 * Checks the common_dao helpers that build the shared request header and judge server answers. It
 * covers splitting the product version at '+', and filling the header from AppInfoService values
 * in a fixed member order with a fixed clock. It also checks that a response is accepted only for
 * status 200 when success is not the boolean false. Header tests use StoreFixture's opener, so
 * AppInfoService reads and writes the fixture's store; the parse tests need no store.
 */
#include "app/dao/common_dao.h"

#include <gtest/gtest.h>

#include "app/services/app_info_service.h"
#include "app/utils/errors.h"
#include "tests/unit/app/account/account_test_support.h"

namespace quorv::app::testing {
namespace {

using CommonDaoTest = StoreFixture;

// A version without '+' yields an empty build, and current() is expected to give the split of the
// running product version, here 1.4.2 and build 1.
TEST(AppVersion, SplitsTheProductVersionAtPlus) {
    const auto full = common_dao::AppVersion::fromProductVersion(QStringLiteral("1.4.2+1"));
    EXPECT_EQ(full.version, QStringLiteral("1.4.2"));
    EXPECT_EQ(full.build, QStringLiteral("1"));
    const auto bare = common_dao::AppVersion::fromProductVersion(QStringLiteral("1.4.2"));
    EXPECT_EQ(bare.version, QStringLiteral("1.4.2"));
    EXPECT_EQ(bare.build, QString());
    EXPECT_EQ(common_dao::AppVersion::current().version, QStringLiteral("1.4.2"));
    EXPECT_EQ(common_dao::AppVersion::current().build, QStringLiteral("1"));
}

TEST_F(CommonDaoTest, BuildsTheHeaderInItsMemberOrderWithStoredOrDefaultValues) {
    // The fixed clock makes the timestamp member deterministic; both expected JSON texts carry the
    // same millisecond value.
    AppInfoService info(opener());
    const auto clock = [] { return QDateTime::fromMSecsSinceEpoch(1735689600123, Qt::UTC); };
    // Before init: nothing stored, channel "GW".
    EXPECT_EQ(jsonText(run(common_dao::buildCommonInfo(info.description(), clock))),
              R"({"appVersion":"1.4.2","appBuild":"1","imei":"","channel":"GW","platform":"",)"
              R"("systemVersion":"","timestamp":1735689600123})");
    // Stored values appear only after init; the setters that follow write imei, platform and
    // system version, while channel stays GW.
    run(info.init());
    run(info.setImei(QStringLiteral("ab12")));
    run(info.setPlatform(QStringLiteral("windows")));
    // The quotes check that the header's JSON text escapes them inside the string instead of
    // breaking the object.
    run(info.setSystemVersion(QStringLiteral("\"Windows 11\" 10.0")));
    EXPECT_EQ(
        jsonText(run(common_dao::buildCommonInfo(info.description(), clock))),
        R"({"appVersion":"1.4.2","appBuild":"1","imei":"ab12","channel":"GW",)"
        R"("platform":"windows","systemVersion":"\"Windows 11\" 10.0","timestamp":1735689600123})");
}

TEST(ParseResponse, AcceptsOnlyStatus200WithoutSuccessFalse) {
    struct Case {
        int status;
        const char* body;
        const char* error;  // nullptr: accepted
    };
    // A null error means the response must come back accepted. The success member fails the
    // response only when it is exactly the boolean false; a string "false" or null still passes. A
    // status other than 200 fails even with success true.
    const Case cases[] = {
        {200, R"({"data":"abc"})", nullptr},
        {200, R"({"success":true,"message":null,"data":"abc"})", nullptr},
        {200, R"({"success":null,"data":"abc"})", nullptr},
        {200, R"({"success":"false","data":"abc"})", nullptr},
        {200, R"({"success":false,"message":"账号已过期"})", "请求失败-账号已过期"},
        {200, R"({"success":false})", "请求失败-"},
        {201, R"({"success":true,"message":"已创建","data":"abc"})", "请求失败-已创建"},
        {204, R"({})", "请求失败-"},
    };
    for (const Case& c : cases) {
        const Json body = Json::parse(c.body);
        if (c.error == nullptr) {
            // An accepted response replaces the server's message with the fixed success text,
            // whether the body had a message, null or none.
            const CommonResponse response = run(common_dao::parseResponse(c.status, body));
            EXPECT_TRUE(response.success);
            EXPECT_EQ(response.message, QStringLiteral("请求成功"));
            EXPECT_EQ(response.data, Json("abc")) << c.body;
        } else {
            // The error text is a fixed prefix followed by the body's message, or the bare prefix
            // when the body has no message.
            EXPECT_EQ(failureOf(common_dao::parseResponse(c.status, body)),
                      QString::fromUtf8(c.error))
                << c.body;
        }
    }
}

// Wrong JSON shapes throw JsonTypeError from parseResponseNow instead of giving an error text: a
// body that is not an object, or a message that is a number or an object, whether beside success
// false or beside data.
TEST(ParseResponse, ABodyThatIsNotAnObjectOrAMessageThatIsNotTextIsATypeError) {
    for (const char* body : {R"([1])", R"("text")", R"(null)", R"({"message":5,"success":false})",
                             R"({"message":{},"data":"x"})"}) {
        EXPECT_THROW(common_dao::parseResponseNow(200, Json::parse(body)), JsonTypeError) << body;
    }
}

}  // namespace
}  // namespace quorv::app::testing
