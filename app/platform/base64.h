#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorv::app::platform {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, a length that is a multiple of four and
// correct padding; anything else gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace quorv::app::platform
