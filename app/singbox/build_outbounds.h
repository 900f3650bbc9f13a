#pragma once

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class ApiSingboxService;
struct SingboxSnapshot;

// The `outbounds` array: direct, block and DNS, one VLESS outbound per VLESS server, and the
// automatic selection group over them last.
QCoro::Task<Json> buildOutboundsConfig(const SingboxSnapshot& snapshot);
// The same from the subscription store's values now.
QCoro::Task<Json> buildOutboundsConfig(const ApiSingboxService& subscription);

}  // namespace quorv::app
