// What the service runs of a client's configuration: the client's own builder output passes
// with the cache file moved into the service's folder; every key that would let sing-box read
// or write a file of the client's choosing, serve a UI or listen elsewhere is refused by name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <variant>

#include "host/service/config_policy.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host::service {
namespace {

using Json = nlohmann::ordered_json;
namespace code = vpn_channel::error;

// The service's own cache location; every accepted configuration is expected back with
// experimental.cache_file.path set to it, whatever the client wrote there.
constexpr const char* kCachePath = "/var/lib/quorvdesk/cache.db";

// The application builder's full configuration (its own test's expected file).
Json BuilderOutput() {
    std::string path = QUORV_BUILDER_FIXTURE;
#ifdef _WIN32
    path = "Z:" + path;  // Wine's drive for the Unix root
#endif
    std::ifstream file(path);
    // Reads the whole file; a missing fixture gives an empty string, which makes parse throw and
    // the test fail rather than test an empty configuration.
    return Json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
}

// Serialises first so the policy sees the same text form a client would send.
std::variant<std::string, ConfigRefusal> Apply(const Json& config) {
    return ApplyConfigPolicy(config.dump(), kCachePath);
}

TEST(ConfigPolicyTest, TheBuildersOutputRunsWithTheServicesCacheFile) {
    const Json config = BuilderOutput();
    ASSERT_TRUE(config.contains("route"));
    const auto result = Apply(config);
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << std::get<ConfigRefusal>(result).message;
    // Only the cache path may differ: the policy must pass every other builder key through
    // unchanged.
    Json expected = config;
    expected["experimental"]["cache_file"]["path"] = kCachePath;
    EXPECT_EQ(Json::parse(std::get<std::string>(result)), expected);
}

// Each case starts from a fresh builder output with one change, and the refusal must name the key
// with its array index followed by " (", so a message naming only the section would fail.
TEST(ConfigPolicyTest, KeysThatReachFilesUisOrListenersAreRefusedByName) {
    struct Case {
        const char* key;
        std::function<void(Json&)> change;
    };
    const std::vector<Case> cases = {
        {"log.output", [](Json& c) { c["log"]["output"] = "/etc/cron.d/x"; }},
        {"experimental.clash_api.external_ui",
         [](Json& c) { c["experimental"]["clash_api"]["external_ui"] = "/root"; }},
        {"experimental.clash_api.external_ui_download_url",
         [](Json& c) {
             c["experimental"]["clash_api"]["external_ui_download_url"] = "https://x/ui.zip";
         }},
        {"experimental.clash_api.external_ui_download_detour",
         [](Json& c) { c["experimental"]["clash_api"]["external_ui_download_detour"] = "直连"; }},
        {"experimental.clash_api.external_controller",
         [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:9095"; }},
        {"experimental.clash_api.external_controller",
         [](Json& c) { c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:9096"; }},
        {"experimental.v2ray_api",
         [](Json& c) {
             c["experimental"]["v2ray_api"] = {{"listen", "0.0.0.0:1"}};
         }},
        {"route.rule_set[2].type", [](Json& c) { c["route"]["rule_set"][2]["type"] = "local"; }},
        {"route.rule_set[3].path",
         [](Json& c) { c["route"]["rule_set"][3]["path"] = "/etc/shadow"; }},
        {"inbounds[1].type",
         [](Json& c) {
             // The builder's output has one inbound, so the appended listener becomes inbounds[1];
             // changing the existing inbound's type is refused as well.
             c["inbounds"].push_back({{"type", "mixed"}, {"listen", "0.0.0.0"}});
         }},
        {"inbounds[0].type", [](Json& c) { c["inbounds"][0]["type"] = "socks"; }},
        {"outbounds[3].tls.certificate_path",
         [](Json& c) { c["outbounds"][3]["tls"]["certificate_path"] = "/root/key.pem"; }},
        {"dns.servers[0].path", [](Json& c) { c["dns"]["servers"][0]["path"] = "/etc/hosts"; }},
        {"services", [](Json& c) { c["services"] = Json::array(); }},
        {"certificate",
         [](Json& c) {
             c["certificate"] = {{"certificate_directory_path", "/root"}};
         }},
        {"experimental.cache_file", [](Json& c) { c["experimental"]["cache_file"] = "x"; }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.key);
        Json config = BuilderOutput();
        test.change(config);
        const auto result = Apply(config);
        // ASSERT returns from the whole test, so once one case passes the policy the cases after
        // it are not run.
        ASSERT_TRUE(std::holds_alternative<ConfigRefusal>(result));
        const ConfigRefusal& refusal = std::get<ConfigRefusal>(result);
        EXPECT_EQ(refusal.code, code::kConfigRefused);
        EXPECT_NE(
            refusal.message.find(std::string("Configuration key not allowed: ") + test.key + " ("),
            std::string::npos)
            << refusal.message;
    }
}

// A websocket transport's path is part of a URL, so unlike dns.servers[0].path or a rule set's
// path it must pass and reach the output unchanged.
TEST(ConfigPolicyTest, ATransportsUrlPathIsNoFile) {
    Json config = BuilderOutput();
    config["outbounds"][4]["transport"] = {{"type", "ws"}, {"path", "/tunnel"}};
    const auto result = Apply(config);
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << std::get<ConfigRefusal>(result).message;
    EXPECT_EQ(Json::parse(std::get<std::string>(result))["outbounds"][4]["transport"]["path"],
              "/tunnel");
}

TEST(ConfigPolicyTest, AConfigurationWithoutCacheSectionGetsTheServicesOne) {
    // A minimal configuration with no experimental section gets the cache path inserted rather
    // than being refused.
    const auto result = Apply({{"inbounds", {{{"type", "tun"}}}}});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(Json::parse(std::get<std::string>(result))["experimental"]["cache_file"]["path"],
              kCachePath);
}

// Only an oversized input gets kConfigTooLarge; empty text, malformed JSON, a non-object top
// level, invalid UTF-8 and deep nesting all get kConfigRefused.
TEST(ConfigPolicyTest, WhatIsNoObjectTooLargeOrTooDeepIsRefused) {
    struct Case {
        const char* name;
        std::string content;
        const char* code;
    };
    // Worked sizes: "{}" plus limit-1 spaces is limit+1 bytes and is refused, while "{}" plus
    // limit-2 spaces is exactly limit bytes and is read.
    const std::size_t limit = vpn_channel::service::kMaxConfigBytes;
    const std::vector<Case> cases = {
        {"empty", "", code::kConfigRefused},
        {"not JSON", "{\"log\":", code::kConfigRefused},
        {"an array", "[]", code::kConfigRefused},
        {"a string", "\"{}\"", code::kConfigRefused},
        {"invalid UTF-8", "{\"log\":{\"level\":\"\xC3\x28\"}}", code::kConfigRefused},
        {"one byte over the limit", "{}" + std::string(limit - 1, ' '), code::kConfigTooLarge},
        {"nested deeper than anything the builder writes",
         "{\"route\":{\"rules\":" + std::string(200, '[') + std::string(200, ']') + "}}",
         code::kConfigRefused},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Called directly, not through Apply, because most of these contents are not JSON that
        // could be parsed and dumped.
        const auto result = ApplyConfigPolicy(test.content, kCachePath);
        ASSERT_TRUE(std::holds_alternative<ConfigRefusal>(result));
        EXPECT_EQ(std::get<ConfigRefusal>(result).code, test.code);
    }
    // Exactly at the limit is still read.
    EXPECT_TRUE(std::holds_alternative<std::string>(
        ApplyConfigPolicy("{}" + std::string(limit - 2, ' '), kCachePath)));
}

}  // namespace
}  // namespace quorv::host::service
