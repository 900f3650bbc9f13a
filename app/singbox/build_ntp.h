#pragma once

#include <QCoro/QCoroTask>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

// The `ntp` object: the build's time server, reached directly.
QCoro::Task<Json> buildNtpConfig();

}  // namespace quorv::app
