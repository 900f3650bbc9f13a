#pragma once

#include <QString>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

// The account API's answer envelope.
struct CommonResponse {
    bool success = false;
    QString message;
    Json data;  // as received
};

}  // namespace quorv::app
