/*
 * Builds the what() text of the two channel exceptions from their parts, while PlatformException
 * also keeps its code, message and details for callers.
 */
#include "app/channel/platform_exception.h"

namespace quorv::app {

namespace {

std::string describe(const std::string& code, const std::optional<std::string>& message,
                     const engine::EncodableValue& details) {
    // A missing message prints as null, so code E without a message reads PlatformException(E,
    // null, followed by the details' debug text.
    return "PlatformException(" + code + ", " + message.value_or("null") + ", " +
           engine::toDebugString(details) + ")";
}

}  // namespace

PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     engine::EncodableValue details)
    : std::runtime_error(describe(code, message, details)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MissingPluginException::MissingPluginException(const std::string& method,
                                               const std::string& channel)
    : std::runtime_error("MissingPluginException(No implementation found for method " + method +
                         " on channel " + channel + ")") {}

}  // namespace quorv::app
