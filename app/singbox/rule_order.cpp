/*
 * Both functions reduce the action through the same exact comparison. The rule order chosen by
 * appendByDefaultAction therefore always agrees with the final that callers choose through
 * normalizeDefaultAction.
 */
#include "app/singbox/rule_order.h"

namespace quorv::app {

std::string normalizeDefaultAction(const std::optional<std::string>& action) {
    return action == "proxy" ? "proxy" : "direct";
}

void appendByDefaultAction(const std::function<void()>& appendFirst,
                           const std::function<void()>& appendSecond,
                           const std::optional<std::string>& action) {
    if (normalizeDefaultAction(action) == "proxy") {
        appendSecond();
        appendFirst();
    } else {
        appendFirst();
        appendSecond();
    }
}

}  // namespace quorv::app
