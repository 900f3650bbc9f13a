/*
 * Tests each sing-box section builder on its own (DNS, inbounds, NTP, outbounds and route) by
 * feeding it the fixture's settings and subscription stores and comparing the JSON it returns,
 * often only the part under test, with expected text. Most tests are tables run in one loop: each
 * case stores a subscription or a setting, builds the section and compares it, and log lines are
 * captured and compared as well. The last test builds every section from a hand-made
 * SingboxSnapshot and checks it against the store-based builds.
 */
#include <QStringList>

#include <gtest/gtest.h>

#include "app/singbox/build_dns.h"
#include "app/singbox/build_inbounds.h"
#include "app/singbox/build_ntp.h"
#include "app/singbox/build_outbounds.h"
#include "app/singbox/build_route.h"
#include "app/singbox/singbox_snapshot.h"
#include "quorv/build_settings.h"
#include "tests/unit/app/singbox/singbox_test_support.h"

namespace quorv::app::testing {
namespace {

using SectionsTest = SingboxFixture;

// One table row for the subscription-driven tests: name feeds SCOPED_TRACE, and expected is handed
// to expectJson as the JSON the case must produce.
struct SubscriptionCase {
    const char* name;
    const char* subscription;  // stored through the subscription store
    const char* expected;      // the part of the section under test
};

// ---------------------------------------------------------------------------------------------
// DNS

const char* const kDnsServers =
    R"([{"tag":"dns_proxy","address":"tcp://8.8.8.8","address_resolver":"dns_resolver","strategy":"ipv4_only","detour":"自动代理"},)"
    R"({"tag":"dns_direct","address":"udp://223.5.5.5","strategy":"ipv4_only","detour":"直连"},)"
    R"({"tag":"dns_resolver","address":"local","strategy":"ipv4_only"},)"
    R"({"tag":"dns_success","address":"rcode://success"},)"
    R"({"tag":"dns_refused","address":"rcode://refused"}])";

// With no subscription stored, the builder still emits the five fixed servers from kDnsServers.
// Its only rule sends queries made from any outbound to dns_resolver, and final falls back to
// dns_direct. The single log line reports the server count, 5.
TEST_F(SectionsTest, DnsWithNothingStoredHasTheFiveServersTheAnyRuleAndDirectFinal) {
    LogCapture log;
    const Json dns = run(buildDnsConfig(subscription_));
    const std::string expected = std::string(R"({"servers":)") + kDnsServers +
                                 R"(,"rules":[{"outbound":"any","server":"dns_resolver"}],)"
                                 R"("independent_cache":true,"strategy":"ipv4_only",)"
                                 R"("reverse_mapping":true,"final":"dns_direct"})";
    expectJson(dns, expected.c_str());
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("[buildDnsConfig] DNS配置生成完成，服务器数量: 5")});
}

TEST_F(SectionsTest, DnsProxyServerTakesOnlyTheFirstStoredEntry) {
    storeSubscription(R"({"dns": ["https://1.1.1.1/dns-query", "tcp://9.9.9.9"]})");
    const Json dns = run(buildDnsConfig(subscription_));
    EXPECT_EQ(dns["servers"][0]["address"], "https://1.1.1.1/dns-query");
    EXPECT_EQ(dns["servers"].size(), 5u);
}

TEST_F(SectionsTest, DnsRulesFollowTheSubscription) {
    const SubscriptionCase cases[] = {
        {"server host names: literals and empty skipped, duplicates dropped, any protocol",
         R"({"servers": [{"address": "203.0.113.7"}, {"address": "a.example", "protocol": "vless"},
                         {"address": "2001:db8::1"}, {"address": ""}, {},
                         {"address": "a.example", "protocol": "trojan"},
                         {"address": "b.example", "protocol": "ss"}]})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"server":"dns_direct","domain":["a.example","b.example"]}],
             "final":"dns_direct"})"},
        {"only IP literals give no domain rule",
         R"({"servers": [{"address": "192.0.2.1"}, {"address": "::1"}]})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"}],"final":"dns_direct"})"},
        {"not quite IPv4 counts as a host name",
         R"({"servers": [{"address": "1.2.3"}, {"address": "256.1.1.1"}, {"address": "1.2.3.4.5"}]})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"server":"dns_direct","domain":["1.2.3","256.1.1.1","1.2.3.4.5"]}],
             "final":"dns_direct"})"},
        {"default action proxy puts the proxy rule first",
         R"({"servers": [{"address": "s.example"}],
             "rules": {"direct": [{"name": "d1"}], "proxy": [{"name": "p1"}],
                       "block": [{"name": "b1"}, {"name": "b2"}], "defaultAction": "proxy"}})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"server":"dns_direct","domain":["s.example"]},
                      {"rule_set":["b1","b2"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_refused"},
                      {"rule_set":["p1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_proxy"},
                      {"rule_set":["d1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_direct"}],
             "final":"dns_proxy"})"},
        {"another case of proxy is direct",
         R"({"rules": {"direct": [{"name": "d1"}], "proxy": [{"name": "p1"}], "defaultAction": "PROXY"}})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"rule_set":["d1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_direct"},
                      {"rule_set":["p1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_proxy"}],
             "final":"dns_direct"})"},
        {"block as default action is direct",
         R"({"rules": {"direct": [{"name": "d1"}], "proxy": [{"name": "p1"}], "defaultAction": "block"}})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"rule_set":["d1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_direct"},
                      {"rule_set":["p1"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_proxy"}],
             "final":"dns_direct"})"},
        {"unnamed rules are left out, names not merged, empty lists give no rule",
         R"({"rules": {"direct": [{"file": "x.srs"}], "proxy": [{"name": "p"}, {"version": "1"}, {"name": "p"}],
                       "block": [], "defaultAction": "proxy"}})",
         R"({"rules":[{"outbound":"any","server":"dns_resolver"},
                      {"rule_set":["p","p"],"query_type":["A","AAAA","CNAME","HTTPS"],"server":"dns_proxy"}],
             "final":"dns_proxy"})"},
    };
    // Each case's storeSubscription replaces the previous subscription; the second case expects no
    // domain rule even though the first stored host names.
    for (const SubscriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeSubscription(c.subscription);
        const Json dns = run(buildDnsConfig(subscription_));
        // Rules and final are pulled into one object so that the other DNS keys, already covered
        // by the empty-store test, do not enter the comparison.
        expectJson(Json{{"rules", dns["rules"]}, {"final", dns["final"]}}, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Inbounds and NTP

TEST_F(SectionsTest, InboundsFollowTheIpv6Switch) {
    // enableIpv6 is empty for the case that never stores the setting. A null expected reuses the
    // first case's JSON, because storing false must build the same inbound as never storing it.
    const struct {
        std::optional<bool> enableIpv6;
        const char* expected;
        const char* addressLine;
        const char* routeLine;
    } cases[] = {
        {std::nullopt,
         R"([{"type":"tun","tag":"tun-in","sniff":true,"sniff_override_destination":true,"mtu":1400,
              "endpoint_independent_nat":true,"udp_timeout":"5m","address":["172.18.0.1/24"],
              "auto_route":true,"strict_route":false,
              "route_exclude_address":["127.0.0.0/8","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16",
                                       "169.254.0.0/16","224.0.0.0/3","17.0.0.0/8"],
              "stack":"mixed","route_address":["0.0.0.0/1","128.0.0.0/1"]}])",
         "[buildInboundsConfig] 跳过IPv6地址", "[buildInboundsConfig] Windows: 跳过IPv6路由配置"},
        {false, nullptr, "[buildInboundsConfig] 跳过IPv6地址",
         "[buildInboundsConfig] Windows: 跳过IPv6路由配置"},
        {true,
         R"([{"type":"tun","tag":"tun-in","sniff":true,"sniff_override_destination":true,"mtu":1400,
              "endpoint_independent_nat":true,"udp_timeout":"5m",
              "address":["172.18.0.1/24","fdfe:dcba:9876::1/126"],
              "auto_route":true,"strict_route":false,
              "route_exclude_address":["127.0.0.0/8","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16",
                                       "169.254.0.0/16","224.0.0.0/3","17.0.0.0/8"],
              "stack":"mixed","route_address":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"]}])",
         "[buildInboundsConfig] 启用IPv6地址配置",
         "[buildInboundsConfig] Windows: 启用IPv6路由配置"},
    };
    // The "off" case points here through its null expected.
    const char* const withoutIpv6 = cases[0].expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enableIpv6 ? (*c.enableIpv6 ? "on" : "off") : "never set");
        // The setting is stored only when the case has a value, and it stays stored for the later
        // cases. The never-set case must therefore stay first in the table.
        if (c.enableIpv6) {
            run(settings_.setEnableIpv6(*c.enableIpv6));
        }
        // The capture starts after the setting is stored, so the compared list holds only the
        // builder's five lines.
        LogCapture log;
        const Json inbounds = run(buildInboundsConfig(settings_));
        // IPv6 on adds fdfe:dcba:9876::1/126 to address, and ::/1 and 8000::/1 to route_address.
        // The rest of the tun inbound, including the excluded private ranges, stays the same.
        expectJson(inbounds, c.expected ? c.expected : withoutIpv6);
        EXPECT_EQ(log.messages(),
                  (QStringList{
                      QString::fromUtf8(c.addressLine),
                      QStringLiteral("[buildInboundsConfig] Windows平台：WinTUN驱动TUN配置"),
                      QString::fromUtf8(c.routeLine),
                      QStringLiteral("[buildInboundsConfig] Windows WinTUN TUN配置完成"),
                      QStringLiteral(
                          "[buildInboundsConfig] TUN配置已生成: (type, tag, sniff, "
                          "sniff_override_destination, mtu, endpoint_independent_nat, udp_timeout, "
                          "address, auto_route, strict_route, route_exclude_address, stack, "
                          "route_address)"),
                  }));
    }
}

// The NTP section takes no input: it uses the build-time host build::kNtpHost on port 123 every 30
// minutes, sent through the 直连 outbound.
TEST_F(SectionsTest, NtpUsesTheBuildTimeServerThroughDirect) {
    const Json ntp = run(buildNtpConfig());
    const Json expected = {{"enabled", true},
                           {"server", build::kNtpHost},
                           {"server_port", 123},
                           {"interval", "30m"},
                           {"detour", "直连"}};
    // The two objects are compared as dump() text, so the expectation has to be a Json object too,
    // not a hand-written string.
    EXPECT_EQ(ntp.dump(), expected.dump());
}

// ---------------------------------------------------------------------------------------------
// Outbounds

const char* const kFixedOutbounds =
    R"({"type":"direct","tag":"直连"},{"type":"block","tag":"封锁"},{"type":"dns","tag":"dns-out"})";

// Builds the whole expected outbounds array from a case's parts. The three fixed outbounds come
// first, then the server entries (each case's servers text starts with a comma, or is empty), then
// the 自动代理 urltest group listing groupTags and probing build::kCheckUrl. With nothing stored this
// is the three fixed entries plus a group with an empty outbounds list.
std::string outboundsWith(const char* servers, const char* groupTags) {
    return std::string("[") + kFixedOutbounds + servers +
           R"(,{"type":"urltest","tag":"自动代理","outbounds":[)" + groupTags + R"(],"url":")" +
           build::kCheckUrl + R"(","interval":"1m","tolerance":50,"idle_timeout":"10m"}])";
}

// logged is the outbound count the builder reports: three fixed outbounds plus the group plus one
// per kept server. That gives 4 with none stored, 5 for one REALITY server, 8 for four vasko
// servers and 6 for two empty entries.
TEST_F(SectionsTest, OutboundsFollowTheServers) {
    const struct {
        const char* name;
        const char* subscription;
        const char* servers;
        const char* groupTags;
        int logged;
    } cases[] = {
        {"nothing stored", "{}", "", "", 4},
        {"REALITY server; capital protocol; other and missing protocols left out",
         R"({"userId": "uid-1", "userFlow": "XTLS-RPRX-Vision",
             "servers": [{"address": "203.0.113.7", "port": 443, "protocol": "VLESS",
                          "publicKey": "pk", "sni": "www.example.com"},
                         {"address": "t.example", "port": 1, "protocol": "trojan"},
                         {"address": "n.example", "port": 2}]})",
         R"(,{"type":"vless","tag":"proxy-vless-203.0.113.7-443","server":"203.0.113.7",
              "server_port":443,"uuid":"uid-1","flow":"xtls-rprx-vision",
              "tls":{"enabled":true,"server_name":"www.example.com",
                     "utls":{"enabled":true,"fingerprint":"chrome"},
                     "reality":{"enabled":true,"public_key":"pk"}}})",
         R"("proxy-vless-203.0.113.7-443")", 5},
        {"vasko with and without compress; an empty psk is plain REALITY with an empty flow",
         R"({"userId": "u", "servers": [
              {"address": "v.example", "port": 8443, "protocol": "vless",
               "vaskoConfig": {"psk": "k1", "compress": "zstd"}},
              {"address": "w.example", "port": 8444, "protocol": "vless",
               "vaskoConfig": {"psk": "k2", "compress": ""}},
              {"address": "x.example", "port": 8445, "protocol": "vless", "vaskoConfig": {"psk": "k3"}},
              {"address": "y.example", "port": 8446, "protocol": "vless", "sni": "s", "publicKey": "p",
               "vaskoConfig": {"psk": "", "compress": "zstd"}}]})",
         R"(,{"type":"vless","tag":"proxy-vless-v.example-8443","server":"v.example","server_port":8443,
              "uuid":"u","transport":{"type":"vasko","psk":"k1","compress":"zstd"}},
             {"type":"vless","tag":"proxy-vless-w.example-8444","server":"w.example","server_port":8444,
              "uuid":"u","transport":{"type":"vasko","psk":"k2"}},
             {"type":"vless","tag":"proxy-vless-x.example-8445","server":"x.example","server_port":8445,
              "uuid":"u","transport":{"type":"vasko","psk":"k3"}},
             {"type":"vless","tag":"proxy-vless-y.example-8446","server":"y.example","server_port":8446,
              "uuid":"u","flow":"",
              "tls":{"enabled":true,"server_name":"s","utls":{"enabled":true,"fingerprint":"chrome"},
                     "reality":{"enabled":true,"public_key":"p"}}})",
         R"("proxy-vless-v.example-8443","proxy-vless-w.example-8444","proxy-vless-x.example-8445",
            "proxy-vless-y.example-8446")",
         8},
        {"missing fields are null, also in the tag; same address and port twice",
         R"({"servers": [{"protocol": "vless"}, {"protocol": "vless"}]})",
         R"(,{"type":"vless","tag":"proxy-vless-null-null","server":null,"server_port":null,"uuid":"",
              "flow":"","tls":{"enabled":true,"server_name":null,
              "utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":null}}},
             {"type":"vless","tag":"proxy-vless-null-null","server":null,"server_port":null,"uuid":"",
              "flow":"","tls":{"enabled":true,"server_name":null,
              "utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":null}}})",
         R"("proxy-vless-null-null","proxy-vless-null-null")", 6},
    };
    // Within a case, protocol matches vless regardless of case, so "VLESS" is kept, while trojan
    // and a missing protocol are dropped. userFlow is lowercased. A non-empty psk gives a vasko
    // transport without tls, and an empty compress is left out. An empty psk falls back to
    // REALITY, with flow "" when no userFlow is stored. Missing fields come out as null, also
    // inside the tag, and the same tag can appear twice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeSubscription(c.subscription);
        LogCapture log;
        const Json outbounds = run(buildOutboundsConfig(subscription_));
        expectJson(outbounds, outboundsWith(c.servers, c.groupTags).c_str());
        EXPECT_EQ(log.messages(),
                  QStringList{
                      QStringLiteral("[buildOutboundsConfig] Outbound配置生成完成，总计: %1个出站")
                          .arg(c.logged)});
    }
}

// ---------------------------------------------------------------------------------------------
// Route

const char* const kPrivateNetworkSet =
    R"({"tag":"私有网络","type":"inline","rules":[{"ip_cidr":["0.0.0.0/8","10.0.0.0/8",
        "100.64.0.0/10","127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.0.0.0/24",
        "192.0.2.0/24","192.88.99.0/24","192.168.0.0/16","198.18.0.0/15","198.51.100.0/24",
        "203.0.113.0/24","224.0.0.0/3","fc00::/7","fe80::/10","ff00::/8"]}]})";

// With nothing stored, rule_set holds the inline private-network set and an empty direct-server
// set. The two rules are the dns hijack and the 直连 rule for both sets. final is 直连, and the log
// reports 2 rules.
TEST_F(SectionsTest, RouteWithNothingStoredHasTheInlineSetsAndTwoRules) {
    LogCapture log;
    const Json route = run(buildRouteConfig(settings_, subscription_));
    const std::string expected =
        std::string(R"({"rule_set":[)") + kPrivateNetworkSet +
        R"(,{"tag":"direct-server","type":"inline","rules":[{"ip_cidr":[],"domain":[]}]}],)"
        R"("rules":[{"protocol":"dns","outbound":"dns-out"},
                    {"rule_set":["私有网络","direct-server"],"outbound":"直连"}],)"
        R"("final":"直连","auto_detect_interface":true})";
    expectJson(route, expected.c_str());
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("[buildRouteConfig] 路由配置生成完成，规则数量: 2")});
}

TEST_F(SectionsTest, RouteServerSetTakesEveryAddressOnce) {
    const SubscriptionCase cases[] = {
        {"literals get a prefix length; same address on two ports once; any protocol",
         R"({"servers": [{"address": "203.0.113.7", "port": 443, "protocol": "vless"},
                         {"address": "203.0.113.7", "port": 8443, "protocol": "trojan"},
                         {"address": "2001:db8::1"}, {"address": "h.example"},
                         {"address": "h.example"}, {"address": "::ffff:192.0.2.1"}]})",
         R"({"ip_cidr":["203.0.113.7/32","2001:db8::1/128","::ffff:192.0.2.1/128"],
             "domain":["h.example"]})"},
        {"missing and empty addresses give one empty domain",
         R"({"servers": [{"address": ""}, {}, {"address": "10.0.0.1"}]})",
         R"({"ip_cidr":["10.0.0.1/32"],"domain":[""]})"},
    };
    for (const SubscriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeSubscription(c.subscription);
        const Json route = run(buildRouteConfig(settings_, subscription_));
        // Index 1 must be direct-server before its rules are read; ASSERT ends the case if it is
        // not.
        ASSERT_EQ(route["rule_set"][1]["tag"], "direct-server");
        expectJson(route["rule_set"][1]["rules"][0], c.expected);
    }
}

// Remote sets come in block, direct, proxy order, whatever the default action is. A URL ending in
// .srs, even with a query as in p.srs?token=1, is binary; .json or no URL is source.
// download_detour is 自动代理 only for the exact stored text "proxy"; otherwise it is 直连. Unnamed
// rules keep their remote set with a null tag but get no route rule. The rule order and final
// follow the default action as in the DNS test.
TEST_F(SectionsTest, RouteRulesAndRemoteSetsFollowTheSubscription) {
    const struct {
        const char* name;
        const char* detour;  // stored rule_download_detour, or none
        const char* subscription;
        const char* remoteSets;
        const char* rules;  // after the dns and private/server rules
        const char* final;
    } cases[] = {
        {"default action proxy: block, proxy, direct; sets in block, direct, proxy order", "proxy",
         R"({"rules": {"block": [{"name": "b", "file": "https://r.example/b.srs"}],
                       "direct": [{"name": "d", "file": "https://r.example/d.json"}],
                       "proxy": [{"name": "p", "file": "https://r.example/p.srs?token=1"}],
                       "defaultAction": "proxy"}})",
         R"({"tag":"b","type":"remote","format":"binary","url":"https://r.example/b.srs","download_detour":"自动代理"},
            {"tag":"d","type":"remote","format":"source","url":"https://r.example/d.json","download_detour":"自动代理"},
            {"tag":"p","type":"remote","format":"binary","url":"https://r.example/p.srs?token=1","download_detour":"自动代理"})",
         R"({"rule_set":["b"],"outbound":"封锁"},{"rule_set":["p"],"outbound":"自动代理"},
            {"rule_set":["d"],"outbound":"直连"})",
         "自动代理"},
        {"another case of proxy: direct first; other detour texts are direct", "Proxy",
         R"({"rules": {"direct": [{"name": "d"}], "proxy": [{"name": "p"}], "defaultAction": "Proxy"}})",
         R"({"tag":"d","type":"remote","format":"source","url":null,"download_detour":"直连"},
            {"tag":"p","type":"remote","format":"source","url":null,"download_detour":"直连"})",
         R"({"rule_set":["d"],"outbound":"直连"},{"rule_set":["p"],"outbound":"自动代理"})",
         "直连"},
        {"no default action; unnamed rules keep their set but not their rule", nullptr,
         R"({"rules": {"proxy": [{"file": "https://r.example/x.srs"}, {"name": "p"}],
                       "block": [{"version": "2"}]}})",
         R"({"tag":null,"type":"remote","format":"source","url":null,"download_detour":"直连"},
            {"tag":null,"type":"remote","format":"binary","url":"https://r.example/x.srs","download_detour":"直连"},
            {"tag":"p","type":"remote","format":"source","url":null,"download_detour":"直连"})",
         R"({"rule_set":["p"],"outbound":"自动代理"})", "直连"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.detour) {
            // The detour setting persists across cases in the same fixture, so the third case,
            // which stores none, still has "Proxy" from the second and so uses 直连.
            run(settings_.setRuleDownloadDetour(QString::fromUtf8(c.detour)));
        }
        storeSubscription(c.subscription);
        LogCapture log;
        const Json route = run(buildRouteConfig(settings_, subscription_));

        // Remote sets start at index 2, after the private-network and direct-server inline sets.
        Json remote = Json::array();
        for (std::size_t i = 2; i < route["rule_set"].size(); ++i) {
            remote.push_back(route["rule_set"][i]);
        }
        expectJson(remote, (std::string("[") + c.remoteSets + "]").c_str());
        const std::string rules =
            std::string(R"([{"protocol":"dns","outbound":"dns-out"},)"
                        R"({"rule_set":["私有网络","direct-server"],"outbound":"直连"},)") +
            c.rules + "]";
        expectJson(route["rules"], rules.c_str());
        EXPECT_EQ(route["final"], c.final);
        // The logged count is the total number of route rules, the two fixed ones included: 5 in
        // the first case.
        EXPECT_EQ(log.messages(),
                  QStringList{QStringLiteral("[buildRouteConfig] 路由配置生成完成，规则数量: %1")
                                  .arg(route["rules"].size())});
    }
}

// ---------------------------------------------------------------------------------------------
// A plain snapshot

// The builders need nothing but the snapshot: one written by hand from the subscription's
// record builds every section exactly as the stores holding the same values do.
TEST_F(SectionsTest, APlainSnapshotBuildsTheSectionsTheStoresBuild) {
    // One set of values is put into both the stores and a hand-filled SingboxSnapshot, so the two
    // builds must agree section by section.
    const QByteArray text = readFile(fixture("full.subscription.json"));
    const ApiSingboxConfigModel record = ApiSingboxConfigModel::fromJson(Json::parse(text));
    storeSubscription(text.constData());
    run(settings_.setEnableIpv6(true));
    run(settings_.setRuleDownloadDetour(QStringLiteral("proxy")));

    SingboxSnapshot snapshot;
    // Optional fields in the parsed record become empty values in the snapshot, matching what the
    // stores return when the field is absent.
    for (const std::string& address : record.dns.value_or(std::vector<std::string>())) {
        snapshot.dns.append(QString::fromStdString(address));
    }
    snapshot.servers = record.servers.value_or(std::vector<ServerModel>());
    snapshot.rules = record.rules.value_or(RulesModel());
    snapshot.userId = QString::fromStdString(record.userId.value_or(std::string()));
    snapshot.userFlow = QString::fromStdString(record.userFlow.value_or(std::string()));
    // These two must equal what settings_ received above, or the inbound and route comparisons
    // would differ on IPv6 and detour.
    snapshot.enableIpv6 = true;
    snapshot.ruleDownloadDetour = QStringLiteral("proxy");

    EXPECT_EQ(run(buildDnsConfig(snapshot)).dump(), run(buildDnsConfig(subscription_)).dump());
    EXPECT_EQ(run(buildInboundsConfig(snapshot)).dump(),
              run(buildInboundsConfig(settings_)).dump());
    EXPECT_EQ(run(buildOutboundsConfig(snapshot)).dump(),
              run(buildOutboundsConfig(subscription_)).dump());
    EXPECT_EQ(run(buildRouteConfig(snapshot)).dump(),
              run(buildRouteConfig(settings_, subscription_)).dump());
    // The values reach the sections: not two empty builds that agree.
    EXPECT_NE(run(buildOutboundsConfig(snapshot)).dump(),
              run(buildOutboundsConfig(SingboxSnapshot())).dump());
    EXPECT_NE(run(buildRouteConfig(snapshot)).dump(),
              run(buildRouteConfig(SingboxSnapshot())).dump());
}

}  // namespace
}  // namespace quorv::app::testing
