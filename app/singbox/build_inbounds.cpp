/*
 * Builds the inbounds array with a single TUN inbound. A general template is filled first, then
 * overridden for Windows: a smaller MTU, the mixed stack, strict routing off, destination override
 * on, and explicit route addresses. The snapshot's IPv6 flag adds one interface address and two
 * IPv6 routes.
 */
#include "app/singbox/build_inbounds.h"

#include <QStringList>

#include "app/services/logger_service.h"
#include "app/singbox/singbox_snapshot.h"

namespace quorv::app {
namespace {

void logInfo(const char* message) {
    LoggerService::i(QString::fromUtf8(message));
}

QString keyList(const Json& object) {
    QStringList keys;
    for (const auto& item : object.items()) {
        keys.append(QString::fromStdString(item.key()));
    }
    return QStringLiteral("(") + keys.join(QStringLiteral(", ")) + QStringLiteral(")");
}

Json generalTun(const Json& addresses) {
    return Json{{"type", "tun"},
                {"tag", "tun-in"},
                {"sniff", true},
                {"sniff_override_destination", false},
                {"mtu", 1500},
                {"endpoint_independent_nat", true},
                {"udp_timeout", "5m"},
                {"address", addresses},
                {"auto_route", true},
                {"strict_route", true},
                {"route_exclude_address",
                 Json::array({"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                              "169.254.0.0/16", "224.0.0.0/3", "17.0.0.0/8"})}};
}

}  // namespace

QCoro::Task<Json> buildInboundsConfig(const SingboxSnapshot& snapshot) {
    const bool enableIpv6 = snapshot.enableIpv6;

    Json addresses = Json::array({"172.18.0.1/24"});
    if (enableIpv6) {
        addresses.push_back("fdfe:dcba:9876::1/126");
        logInfo("[buildInboundsConfig] 启用IPv6地址配置");
    } else {
        logInfo("[buildInboundsConfig] 跳过IPv6地址");
    }

    Json tun = generalTun(addresses);
    logInfo("[buildInboundsConfig] Windows平台：WinTUN驱动TUN配置");
    tun["mtu"] = 1400;
    tun["stack"] = "mixed";
    tun["strict_route"] = false;
    tun["sniff_override_destination"] = true;

    Json routes = Json::array({"0.0.0.0/1", "128.0.0.0/1"});
    if (enableIpv6) {
        routes.push_back("::/1");
        routes.push_back("8000::/1");
        logInfo("[buildInboundsConfig] Windows: 启用IPv6路由配置");
    } else {
        logInfo("[buildInboundsConfig] Windows: 跳过IPv6路由配置");
    }
    tun["route_address"] = std::move(routes);
    logInfo("[buildInboundsConfig] Windows WinTUN TUN配置完成");

    Json inbounds = Json::array();
    inbounds.push_back(std::move(tun));
    // Only the key names of the finished inbound are logged, not their values.
    LoggerService::i(QStringLiteral("[buildInboundsConfig] TUN配置已生成: ") +
                     keyList(inbounds.front()));
    co_return inbounds;
}

}  // namespace quorv::app
