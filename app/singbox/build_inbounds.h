#pragma once

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class AppConfigService;
struct SingboxSnapshot;

// The `inbounds` array: one TUN inbound for the WinTun driver, with IPv6 when it is enabled.
QCoro::Task<Json> buildInboundsConfig(const SingboxSnapshot& snapshot);
// The same from the settings store's values now.
QCoro::Task<Json> buildInboundsConfig(const AppConfigService& settings);

}  // namespace quorv::app
