#pragma once

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class ApiSingboxService;
struct SingboxSnapshot;

// The `dns` object: five servers, the rules in the order of the default action, and `final`.
QCoro::Task<Json> buildDnsConfig(const SingboxSnapshot& snapshot);
// The same from the subscription store's values now.
QCoro::Task<Json> buildDnsConfig(const ApiSingboxService& subscription);

}  // namespace quorv::app
