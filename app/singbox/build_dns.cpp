/*
 * Builds the sing-box dns object from one snapshot. It starts with a fixed list of five servers,
 * then adds rules in a set order, then sets the final server from the default action. The first
 * rule sends queries matching outbound "any" to the local resolver. Server host names then go to
 * the direct server, so they are resolved outside the tunnel. Block rule sets are answered with
 * refused. The direct and proxy rule sets follow in the order appendByDefaultAction picks.
 */
#include "app/singbox/build_dns.h"

#include "app/services/logger_service.h"
#include "app/singbox/rule_order.h"
#include "app/singbox/singbox_snapshot.h"
#include "app/singbox/singbox_values.h"

namespace quorv::app {
namespace {

using namespace singbox_values;

// Rule-set DNS rules match only these query types; every other type falls through to later rules
// or to final.
const Json kQueryTypes = Json::array({"A", "AAAA", "CNAME", "HTTPS"});

Json dnsServers(const QStringList& storedDns) {
    const std::string proxyAddress =
        storedDns.isEmpty() ? std::string("tcp://8.8.8.8") : utf8(storedDns.first());
    return Json::array({
        {{"tag", "dns_proxy"},
         {"address", proxyAddress},
         {"address_resolver", "dns_resolver"},
         {"strategy", "ipv4_only"},
         {"detour", kAutoProxyTag}},
        {{"tag", "dns_direct"},
         {"address", "udp://223.5.5.5"},
         {"strategy", "ipv4_only"},
         {"detour", kDirectTag}},
        {{"tag", "dns_resolver"}, {"address", "local"}, {"strategy", "ipv4_only"}},
        {{"tag", "dns_success"}, {"address", "rcode://success"}},
        {{"tag", "dns_refused"}, {"address", "rcode://refused"}},
    });
}

// Host names of all stored servers, whatever their protocol; the servers are reached by
// name, so their names must never be resolved through the tunnel they open.
std::vector<std::string> serverHostNames(const std::vector<ServerModel>& servers) {
    UniqueList names;
    for (const ServerModel& server : servers) {
        const std::string address = server.address.value_or(std::string());
        // An IP literal needs no lookup, so only names are listed, and empty addresses are
        // skipped.
        if (!address.empty() && parseIpLiteral(address) == IpLiteral::none) {
            names.append(address);
        }
    }
    return names.take();
}

Json ruleSetRule(const std::vector<std::string>& names, const char* server) {
    return Json{{"rule_set", names}, {"query_type", kQueryTypes}, {"server", server}};
}

}  // namespace

QCoro::Task<Json> buildDnsConfig(const SingboxSnapshot& snapshot) {
    const QStringList& storedDns = snapshot.dns;
    const std::vector<ServerModel>& servers = snapshot.servers;
    const RulesModel& rules = snapshot.rules;

    Json dns = {{"servers", Json::array()},
                {"rules", Json::array()},
                {"independent_cache", true},
                {"strategy", "ipv4_only"},
                {"reverse_mapping", true}};
    for (Json& server : dnsServers(storedDns)) {
        dns["servers"].push_back(std::move(server));
    }

    Json dnsRules = Json::array({{{"outbound", "any"}, {"server", "dns_resolver"}}});
    const std::vector<std::string> hostNames = serverHostNames(servers);
    // Empty name lists are left out, here and below, rather than emitted as rules that match
    // nothing.
    if (!hostNames.empty()) {
        dnsRules.push_back({{"server", "dns_direct"}, {"domain", hostNames}});
    }
    const std::vector<std::string> blockNames = ruleNames(rules.block);
    if (!blockNames.empty()) {
        dnsRules.push_back(ruleSetRule(blockNames, "dns_refused"));
    }
    const std::vector<std::string> proxyNames = ruleNames(rules.proxy);
    const std::vector<std::string> directNames = ruleNames(rules.direct);
    // The direct callback is passed first, so a "proxy" default puts the proxy rule sets ahead of
    // the direct ones.
    appendByDefaultAction(
        [&] {
            if (!directNames.empty()) {
                dnsRules.push_back(ruleSetRule(directNames, "dns_direct"));
            }
        },
        [&] {
            if (!proxyNames.empty()) {
                dnsRules.push_back(ruleSetRule(proxyNames, "dns_proxy"));
            }
        },
        rules.defaultAction);
    dns["rules"] = std::move(dnsRules);
    // Only the exact default action "proxy" sends unmatched queries through dns_proxy; any other
    // value, or none, ends at dns_direct.
    dns["final"] =
        normalizeDefaultAction(rules.defaultAction) == "proxy" ? "dns_proxy" : "dns_direct";

    LoggerService::i(QStringLiteral("[buildDnsConfig] DNS配置生成完成，服务器数量: ") +
                     QString::number(dns["servers"].size()));
    co_return dns;
}

}  // namespace quorv::app
