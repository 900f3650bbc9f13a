#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class AppConfigService;
class ApiSingboxService;

// What the configuration is built from: the subscription's records and the two settings, as
// plain values. The section builders read nothing else.
struct SingboxSnapshot {
    QStringList dns;
    std::vector<ServerModel> servers;
    RulesModel rules;
    QString userId;
    QString userFlow;
    bool enableIpv6 = false;
    // "direct" or "proxy".
    QString ruleDownloadDetour = QStringLiteral("direct");

    // The stores' values now.
    static SingboxSnapshot of(const AppConfigService& settings,
                              const ApiSingboxService& subscription);
    static SingboxSnapshot ofSettings(const AppConfigService& settings);
    static SingboxSnapshot ofSubscription(const ApiSingboxService& subscription);
};

}  // namespace quorv::app
