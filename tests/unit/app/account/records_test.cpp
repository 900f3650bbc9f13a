/*
 * Checks that ApiSingboxConfigModel reads a JSON answer and writes it back. fromJson accepts
 * members in any order and drops unknown ones. toJson writes each record's members in a fixed
 * order, writing null for absent ones, and keeps singboxConfig as the JSON it read. A member of
 * the wrong type anywhere makes the whole read throw JsonTypeError instead of giving a partial
 * model.
 */
#include <gtest/gtest.h>

#include "app/models/api_singbox_config_model.h"
#include "app/utils/errors.h"

namespace quorv::app::testing {
namespace {

// Json::parse would throw on malformed text, but every text below is well-formed, so only fromJson
// decides each outcome.
Json parse(const char* text) {
    return Json::parse(text);
}

TEST(Records, ReadAFullAnswerAndWriteItBackInTheirOwnMemberOrder) {
    const Json answer = parse(R"({
        "servers": [{"sni": "s", "vaskoConfig": {"compress": "zstd", "psk": "k"}, "port": 443,
                     "address": "a", "protocol": "vless", "publicKey": "pk", "extra": 1}],
        "rules": {"proxy": [{"file": "f", "name": "n", "version": "1"}], "defaultAction": "proxy"},
        "singboxConfig": {"z": 1, "a": [true, null]},
        "expirationTime": "2030-01-01",
        "userFlow": "flow",
        "userId": "u",
        "dns": ["1.1.1.1", "域名"],
        "unknown": 5
    })");
    // The answer lists members out of order and carries the unknown members "extra" and "unknown",
    // which the expected text below leaves out.
    const ApiSingboxConfigModel model = ApiSingboxConfigModel::fromJson(answer);
    // The rules gain "direct" and "block" as null because the answer lacks them, while
    // singboxConfig keeps "z" before "a" as it was read rather than sorted.
    EXPECT_EQ(
        jsonText(model.toJson()),
        R"({"dns":["1.1.1.1","域名"],"userId":"u","userFlow":"flow",)"
        R"("rules":{"direct":null,"block":null,"proxy":[{"name":"n","version":"1","file":"f"}],"defaultAction":"proxy"},)"
        R"("servers":[{"address":"a","port":443,"protocol":"vless","publicKey":"pk","sni":"s","vaskoConfig":{"psk":"k","compress":"zstd"}}],)"
        R"("expirationTime":"2030-01-01","singboxConfig":{"z":1,"a":[true,null]}})");
    // Reading the written form back gives an equal model, so nothing fromJson keeps is lost by
    // toJson.
    EXPECT_EQ(ApiSingboxConfigModel::fromJson(model.toJson()), model);
}

TEST(Records, MissingAndNullMembersAreAbsentAndWrittenAsNull) {
    // An explicit null userId and a missing dns both read as empty optionals; the only server
    // member given is a null port.
    const ApiSingboxConfigModel model =
        ApiSingboxConfigModel::fromJson(parse(R"({"userId": null, "servers": [{"port": null}]})"));
    EXPECT_FALSE(model.userId.has_value());
    EXPECT_FALSE(model.dns.has_value());
    ASSERT_TRUE(model.servers.has_value());
    // A server without vaskoConfig leaves the key out; a null port is written as null.
    EXPECT_EQ(jsonText(model.servers->front().toJson()),
              R"({"address":null,"port":null,"protocol":null,"publicKey":null,"sni":null})");
    // A default model writes every top-level key as null, in the same order as the full model
    // above.
    EXPECT_EQ(jsonText(ApiSingboxConfigModel{}.toJson()),
              R"({"dns":null,"userId":null,"userFlow":null,"rules":null,"servers":null,)"
              R"("expirationTime":null,"singboxConfig":null})");
    // An empty list differs from an absent one.
    EXPECT_EQ(ApiSingboxConfigModel::fromJson(parse(R"({"dns": []})")).dns,
              std::vector<std::string>{});
}

TEST(Records, AValueOfTheWrongTypeFailsTheWholeRead) {
    // Covered here are strings where numbers belong and the reverse, a scalar where a list or
    // object belongs, a bad element inside a list, a fractional port, a port too large to be
    // accepted, and a top-level array.
    const char* cases[] = {
        R"({"userId": 5})",
        R"({"userFlow": true})",
        R"({"expirationTime": 20300101})",
        R"({"dns": "1.1.1.1"})",
        R"({"dns": ["1.1.1.1", 2]})",
        R"({"servers": "none"})",
        R"({"servers": [{"address": "a"}, 3]})",
        R"({"servers": [{"port": 443.5}]})",
        R"({"servers": [{"port": "443"}]})",
        R"({"servers": [{"port": 18446744073709551615}]})",
        R"({"servers": [{"vaskoConfig": "psk"}]})",
        R"({"servers": [{"vaskoConfig": {"psk": 1}}]})",
        R"({"rules": []})",
        R"({"rules": {"direct": [{"name": 1}]}})",
        R"({"rules": {"block": [null]}})",
        R"({"rules": {"defaultAction": false}})",
        R"({"singboxConfig": "{}"})",
        R"([])",
    };
    for (const char* text : cases) {
        // Streaming the text names the failing case in the test report.
        EXPECT_THROW(ApiSingboxConfigModel::fromJson(parse(text)), JsonTypeError) << text;
    }
}

TEST(Records, RulesWithOnlyProxyKeepDirectBlockProxyOrder) {
    RulesModel rules;
    // The braces fill name, version and file in that order, as the written keys show.
    rules.proxy = std::vector<RuleModel>{RuleModel{"p", std::nullopt, "f"}};
    EXPECT_EQ(
        jsonText(rules.toJson()),
        R"({"direct":null,"block":null,"proxy":[{"name":"p","version":null,"file":"f"}],"defaultAction":null})");
}

}  // namespace
}  // namespace quorv::app::testing
