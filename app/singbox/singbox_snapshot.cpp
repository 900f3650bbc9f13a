/*
 * Copies store values into a SingboxSnapshot so the builders work on fixed data. ofSettings takes
 * the IPv6 flag and download detour. ofSubscription takes the DNS list, servers, rules, user id
 * and flow. of merges the two. The store-based overloads of the section builders live here too;
 * each first makes its snapshot, then awaits the snapshot builder.
 */
#include "app/singbox/singbox_snapshot.h"

#include "app/services/api_singbox_service.h"
#include "app/services/app_config_service.h"
#include "app/singbox/build_dns.h"
#include "app/singbox/build_inbounds.h"
#include "app/singbox/build_outbounds.h"
#include "app/singbox/build_route.h"

namespace quorv::app {

SingboxSnapshot SingboxSnapshot::ofSettings(const AppConfigService& settings) {
    SingboxSnapshot snapshot;
    snapshot.enableIpv6 = settings.enableIpv6();
    snapshot.ruleDownloadDetour = settings.ruleDownloadDetour();
    return snapshot;
}

SingboxSnapshot SingboxSnapshot::ofSubscription(const ApiSingboxService& subscription) {
    SingboxSnapshot snapshot;
    snapshot.dns = subscription.dns();
    snapshot.servers = subscription.servers();
    snapshot.rules = subscription.rules();
    snapshot.userId = subscription.userId();
    snapshot.userFlow = subscription.userFlow();
    return snapshot;
}

SingboxSnapshot SingboxSnapshot::of(const AppConfigService& settings,
                                    const ApiSingboxService& subscription) {
    SingboxSnapshot snapshot = ofSubscription(subscription);
    // Starts from the subscription snapshot and overwrites only the two settings fields; every
    // other field comes from the subscription.
    const SingboxSnapshot chosen = ofSettings(settings);
    snapshot.enableIpv6 = chosen.enableIpv6;
    snapshot.ruleDownloadDetour = chosen.ruleDownloadDetour;
    return snapshot;
}

// The sections from the stores: one snapshot each, kept in the frame while its builder runs.

QCoro::Task<Json> buildDnsConfig(const ApiSingboxService& subscription) {
    // The snapshot is a named local rather than a temporary, because the awaited builder keeps a
    // reference to it across suspensions. This frame lives until that builder finishes.
    const SingboxSnapshot snapshot = SingboxSnapshot::ofSubscription(subscription);
    co_return co_await buildDnsConfig(snapshot);
}

QCoro::Task<Json> buildInboundsConfig(const AppConfigService& settings) {
    const SingboxSnapshot snapshot = SingboxSnapshot::ofSettings(settings);
    co_return co_await buildInboundsConfig(snapshot);
}

QCoro::Task<Json> buildOutboundsConfig(const ApiSingboxService& subscription) {
    const SingboxSnapshot snapshot = SingboxSnapshot::ofSubscription(subscription);
    co_return co_await buildOutboundsConfig(snapshot);
}

QCoro::Task<Json> buildRouteConfig(const AppConfigService& settings,
                                   const ApiSingboxService& subscription) {
    // The route needs both stores: servers and rules come from the subscription, and the download
    // detour comes from the settings.
    const SingboxSnapshot snapshot = SingboxSnapshot::of(settings, subscription);
    co_return co_await buildRouteConfig(snapshot);
}

}  // namespace quorv::app
