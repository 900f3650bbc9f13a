#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/standard_codec.h"

namespace quorv::engine {

struct MethodCall {
    std::string method;
    EncodableValue arguments;

    friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

// The three kinds of reply a method call can get.
struct MethodSuccess {
    EncodableValue value;

    friend bool operator==(const MethodSuccess&, const MethodSuccess&) = default;
};

struct MethodError {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;

    friend bool operator==(const MethodError&, const MethodError&) = default;
};

// The empty reply: nobody handled the call.
struct MethodNotImplemented {
    friend bool operator==(const MethodNotImplemented&, const MethodNotImplemented&) = default;
};

using MethodReply = std::variant<MethodSuccess, MethodError, MethodNotImplemented>;

// The UI toolkit's standard method codec. Decoding failures throw CodecError.
class StandardMethodCodec {
public:
    static std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(std::span<const std::uint8_t> bytes);

    static std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& value = {});
    static std::vector<std::uint8_t> encodeErrorEnvelope(
        const std::string& code, const std::optional<std::string>& message = std::nullopt,
        const EncodableValue& details = {});
    // Zero bytes decode as MethodNotImplemented.
    static MethodReply decodeReply(std::span<const std::uint8_t> bytes);
};

}  // namespace quorv::engine
