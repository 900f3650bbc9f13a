#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "engine/encodable_value.h"

namespace quorv::app {

// The other side answered a method call with an error envelope.
// what(): "PlatformException(CODE, message, details)".
class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string code, std::optional<std::string> message,
                      engine::EncodableValue details);

    const std::string& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    const engine::EncodableValue& details() const { return details_; }

private:
    std::string code_;
    std::optional<std::string> message_;
    engine::EncodableValue details_;
};

// Nobody implements the method: no handler on the channel, or the handler said so.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const std::string& method, const std::string& channel);
};

}  // namespace quorv::app
