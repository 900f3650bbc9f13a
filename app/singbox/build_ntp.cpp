/*
 * Returns a fixed ntp object: the build's time host on port 123, synced every 30 minutes through
 * the direct outbound.
 */
#include "app/singbox/build_ntp.h"

#include "app/singbox/singbox_values.h"
#include "quorv/build_settings.h"

namespace quorv::app {

QCoro::Task<Json> buildNtpConfig() {
    co_return Json{{"enabled", true},
                   {"server", build::kNtpHost},
                   {"server_port", 123},
                   {"interval", "30m"},
                   {"detour", singbox_values::kDirectTag}};
}

}  // namespace quorv::app
