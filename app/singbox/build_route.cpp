/*
 * Builds the route object: a rule_set list plus routing rules that refer to those sets by tag. The
 * sets are an inline private-network set, an inline set of the servers' own addresses, and one
 * remote set per block, direct and proxy rule. DNS traffic goes to the dns outbound and both
 * inline sets go direct. Block sets go to the block outbound, then direct and proxy sets follow in
 * the order of the default action. Rule files download through the proxy group or direct, as the
 * snapshot says.
 */
#include "app/singbox/build_route.h"

#include "app/services/logger_service.h"
#include "app/singbox/rule_order.h"
#include "app/singbox/singbox_snapshot.h"
#include "app/singbox/singbox_values.h"

namespace quorv::app {
namespace {

using namespace singbox_values;

Json privateNetworkSet() {
    return Json{
        {"tag", "私有网络"},
        {"type", "inline"},
        {"rules",
         Json::array(
             {{{"ip_cidr", Json::array({"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8",
                                        "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24",
                                        "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16",
                                        "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
                                        "224.0.0.0/3", "fc00::/7", "fe80::/10", "ff00::/8"})}}})}};
}

// Every stored server, whatever its protocol, so that the tunnel never carries its own
// connections to the servers.
Json directServerSet(const std::vector<ServerModel>& servers) {
    UniqueList cidrs;
    UniqueList domains;
    for (const ServerModel& server : servers) {
        const std::string address = server.address.value_or(std::string());
        switch (parseIpLiteral(address)) {
            case IpLiteral::v4:
                cidrs.append(address + "/32");
                break;
            case IpLiteral::v6:
                cidrs.append(address + "/128");
                break;
            case IpLiteral::none:
                domains.append(address);
                break;
        }
    }
    Json rule = {{"ip_cidr", cidrs.take()}, {"domain", domains.take()}};
    return Json{{"tag", "direct-server"}, {"type", "inline"}, {"rules", Json::array({rule})}};
}

Json remoteSet(const RuleModel& rule, const char* downloadDetour) {
    // The format follows the file URL: any URL containing ".srs" is read as binary, every other
    // one as source.
    const bool binary = rule.file && rule.file->find(".srs") != std::string::npos;
    return Json{{"tag", orNull(rule.name)},
                {"type", "remote"},
                {"format", binary ? "binary" : "source"},
                {"url", orNull(rule.file)},
                {"download_detour", downloadDetour}};
}

QCoro::Task<Json> _buildRuleSetConfig(const SingboxSnapshot& snapshot) {
    const char* downloadDetour =
        snapshot.ruleDownloadDetour == QStringLiteral("proxy") ? kAutoProxyTag : kDirectTag;
    Json ruleSets = Json::array();
    ruleSets.push_back(privateNetworkSet());

    const std::vector<ServerModel>& servers = snapshot.servers;
    const RulesModel& rules = snapshot.rules;
    ruleSets.push_back(directServerSet(servers));
    // Block, direct and proxy lists are appended in that order, and an absent list is skipped.
    // Each set is tagged with its rule's name.
    for (const auto* list : {&rules.block, &rules.direct, &rules.proxy}) {
        if (*list) {
            for (const RuleModel& rule : **list) {
                ruleSets.push_back(remoteSet(rule, downloadDetour));
            }
        }
    }
    co_return ruleSets;
}

Json routeRule(const std::vector<std::string>& names, const char* outbound) {
    return Json{{"rule_set", names}, {"outbound", outbound}};
}

}  // namespace

QCoro::Task<Json> buildRouteConfig(const SingboxSnapshot& snapshot) {
    const RulesModel& rules = snapshot.rules;
    // A missing default action is made "direct" before it reaches both appendByDefaultAction and
    // the final choice. Both already treat anything but "proxy" as direct, so the result matches
    // the DNS builder's.
    const std::optional<std::string> defaultAction =
        rules.defaultAction.value_or(std::string("direct"));

    Json ruleSets = co_await _buildRuleSetConfig(snapshot);

    // DNS traffic is caught first. The private and server sets then go direct before any block or
    // subscription rule can match them.
    Json routeRules = Json::array({{{"protocol", "dns"}, {"outbound", kDnsOutTag}},
                                   routeRule({"私有网络", "direct-server"}, kDirectTag)});
    const std::vector<std::string> blockNames = ruleNames(rules.block);
    if (!blockNames.empty()) {
        routeRules.push_back(routeRule(blockNames, kBlockTag));
    }
    const std::vector<std::string> directNames = ruleNames(rules.direct);
    const std::vector<std::string> proxyNames = ruleNames(rules.proxy);
    appendByDefaultAction(
        [&] {
            if (!directNames.empty()) {
                routeRules.push_back(routeRule(directNames, kDirectTag));
            }
        },
        [&] {
            if (!proxyNames.empty()) {
                routeRules.push_back(routeRule(proxyNames, kAutoProxyTag));
            }
        },
        defaultAction);

    // The rules are counted before the move, since routeRules is moved into the route object
    // below.
    const std::size_t ruleCount = routeRules.size();
    Json route = {
        {"rule_set", std::move(ruleSets)},
        {"rules", std::move(routeRules)},
        {"final", normalizeDefaultAction(defaultAction) == "proxy" ? kAutoProxyTag : kDirectTag},
        {"auto_detect_interface", true}};
    LoggerService::i(QStringLiteral("[buildRouteConfig] 路由配置生成完成，规则数量: ") +
                     QString::number(ruleCount));
    co_return route;
}

}  // namespace quorv::app
