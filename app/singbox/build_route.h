#pragma once

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

class AppConfigService;
class ApiSingboxService;
struct SingboxSnapshot;

// The `route` object: the rule sets (two inline, one remote per subscription rule), the
// routing rules in the order of the default action, `final` and interface detection.
QCoro::Task<Json> buildRouteConfig(const SingboxSnapshot& snapshot);
// The same from the stores' values now.
QCoro::Task<Json> buildRouteConfig(const AppConfigService& settings,
                                   const ApiSingboxService& subscription);

}  // namespace quorv::app
