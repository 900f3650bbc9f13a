#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorv::app {

// "proxy" only for exactly "proxy"; any other text, or none, is "direct".
std::string normalizeDefaultAction(const std::optional<std::string>& action);

// Runs appendSecond before appendFirst when the default action is "proxy", so that the rules
// of the default action come first.
void appendByDefaultAction(const std::function<void()>& appendFirst,
                           const std::function<void()>& appendSecond,
                           const std::optional<std::string>& action);

}  // namespace quorv::app
