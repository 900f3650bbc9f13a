/*
 * Builds the outbounds array from a snapshot. The direct, block and dns outbounds come first. Next
 * comes one outbound per server whose protocol reads "vless" in any letter case. Last is a urltest
 * group over those servers' tags. A server with a pre-shared key gets the vasko transport; any
 * other server gets TLS with uTLS and reality plus the user's flow. Every server outbound shares
 * the same user id and lower-cased flow.
 */
#include "app/singbox/build_outbounds.h"

#include "app/services/logger_service.h"
#include "app/singbox/singbox_snapshot.h"
#include "app/singbox/singbox_values.h"
#include "quorv/build_settings.h"

namespace quorv::app {
namespace {

using namespace singbox_values;

std::string lowerCase(const std::string& text) {
    // Lower-casing goes through QString, so letters beyond ASCII are folded too.
    return utf8(QString::fromUtf8(text.data(), qsizetype(text.size())).toLower());
}

bool hasPreSharedKey(const ServerModel& server) {
    return server.vaskoConfig && server.vaskoConfig->psk && !server.vaskoConfig->psk->empty();
}

// A missing address or port is written as "null". For example, address a.example with port 443
// gives the tag proxy-vless-a.example-443.
std::string serverTag(const std::string& protocol, const ServerModel& server) {
    const std::string port = server.port ? std::to_string(*server.port) : std::string("null");
    return "proxy-" + protocol + "-" + server.address.value_or("null") + "-" + port;
}

Json serverOutbound(const std::string& protocol, const ServerModel& server,
                    const std::string& userId, const std::string& userFlow) {
    Json outbound = {{"type", protocol},
                     {"tag", serverTag(protocol, server)},
                     {"server", orNull(server.address)},
                     {"server_port", server.port ? Json(*server.port) : Json(nullptr)},
                     {"uuid", userId}};
    // A psk that is present but empty counts as none, so that server falls into the TLS branch.
    if (hasPreSharedKey(server)) {
        Json transport = {{"type", "vasko"}, {"psk", *server.vaskoConfig->psk}};
        const std::optional<std::string>& compress = server.vaskoConfig->compress;
        // The compress key is written only when it has text; otherwise it is left out entirely.
        if (compress && !compress->empty()) {
            transport["compress"] = *compress;
        }
        outbound["transport"] = std::move(transport);
    } else {
        outbound["flow"] = userFlow;
        outbound["tls"] = {
            {"enabled", true},
            {"server_name", orNull(server.sni)},
            {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
            {"reality", {{"enabled", true}, {"public_key", orNull(server.publicKey)}}}};
    }
    return outbound;
}

}  // namespace

QCoro::Task<Json> buildOutboundsConfig(const SingboxSnapshot& snapshot) {
    const std::vector<ServerModel>& servers = snapshot.servers;
    const std::string userId = utf8(snapshot.userId);
    const std::string userFlow = utf8(snapshot.userFlow.toLower());

    Json outbounds = Json::array({{{"type", "direct"}, {"tag", kDirectTag}},
                                  {{"type", "block"}, {"tag", kBlockTag}},
                                  {{"type", "dns"}, {"tag", kDnsOutTag}}});
    Json groupTags = Json::array();
    for (const ServerModel& server : servers) {
        const std::string protocol = lowerCase(server.protocol.value_or(std::string()));
        if (protocol != "vless") {
            continue;
        }
        Json outbound = serverOutbound(protocol, server, userId, userFlow);
        groupTags.push_back(outbound["tag"]);
        outbounds.push_back(std::move(outbound));
    }

    // The count adds one for the urltest group that is appended just below.
    LoggerService::i(QStringLiteral("[buildOutboundsConfig] Outbound配置生成完成，总计: ") +
                     QString::number(outbounds.size() + 1) + QStringLiteral("个出站"));
    // The group is always last; with no vless servers, its outbounds list is empty.
    outbounds.push_back({{"type", "urltest"},
                         {"tag", kAutoProxyTag},
                         {"outbounds", std::move(groupTags)},
                         {"url", build::kCheckUrl},
                         {"interval", "1m"},
                         {"tolerance", 50},
                         {"idle_timeout", "10m"}});
    co_return outbounds;
}

}  // namespace quorv::app
