#pragma once

#include <string>

#include "app/models/api_singbox_config_model.h"

namespace quorv::app {

// Far deeper than anything the account API or the store holds, and shallow enough that
// reading, writing and destroying a value cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;

// Parses JSON text from outside (answers, stored texts). Throws JsonFormatError for text that
// is not JSON or nests deeper than kMaxJsonDepth.
Json parseJsonLimited(const std::string& text);

}  // namespace quorv::app
