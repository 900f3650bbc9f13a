/*
 * Builds and parses method-call and reply envelopes on top of StandardMessageCodec's value
 * encoding. A call is two values back to back: the method name and its arguments. A reply is a
 * one-byte kind followed by one value for success, or by three values (code, message, details) for
 * an error. An empty reply means MethodNotImplemented. Every decoder requires the input to end
 * exactly where the envelope does.
 */
#include "engine/method_codec.h"

namespace quorv::engine {

namespace {

constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

void expectEnd(const ByteReader& reader) {
    if (!reader.atEnd()) {
        throw CodecError("trailing bytes after the envelope");
    }
}

// The code must decode as a string and the message as a string or null, while details may be any
// value. Trailing bytes are rejected before these type checks run.
MethodError readError(ByteReader& reader) {
    EncodableValue code = StandardMessageCodec::readValue(reader);
    EncodableValue message = StandardMessageCodec::readValue(reader);
    EncodableValue details = StandardMessageCodec::readValue(reader);
    expectEnd(reader);
    const auto* codeText = code.getIf<std::string>();
    const auto* messageText = message.getIf<std::string>();
    if (codeText == nullptr || (messageText == nullptr && !message.isNull())) {
        throw CodecError("malformed error envelope");
    }
    return MethodError{*codeText,
                       messageText ? std::optional<std::string>(*messageText) : std::nullopt,
                       std::move(details)};
}

}  // namespace

std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    ByteWriter writer;
    StandardMessageCodec::writeValue(writer, call.method);
    StandardMessageCodec::writeValue(writer, call.arguments);
    return writer.take();
}

// Both values are read and the end is checked before the name's type, so input with extra bytes
// fails on the trailing bytes even when the name is not a string.
MethodCall StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes);
    EncodableValue method = StandardMessageCodec::readValue(reader);
    EncodableValue arguments = StandardMessageCodec::readValue(reader);
    expectEnd(reader);
    auto* name = method.getIf<std::string>();
    if (name == nullptr) {
        throw CodecError("method name is not a string");
    }
    return MethodCall{std::move(*name), std::move(arguments)};
}

std::vector<std::uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
    ByteWriter writer;
    writer.writeByte(kSuccessEnvelope);
    StandardMessageCodec::writeValue(writer, value);
    return writer.take();
}

// With only a code "E", the output is 1, 7, 1, 'E', 0, 0. That is the error kind, the string tag,
// the one-byte size and the text, then a null message and null details.
std::vector<std::uint8_t> StandardMethodCodec::encodeErrorEnvelope(
    const std::string& code, const std::optional<std::string>& message,
    const EncodableValue& details) {
    ByteWriter writer;
    writer.writeByte(kErrorEnvelope);
    StandardMessageCodec::writeValue(writer, code);
    StandardMessageCodec::writeValue(writer, message ? EncodableValue(*message) : EncodableValue());
    StandardMessageCodec::writeValue(writer, details);
    return writer.take();
}

MethodReply StandardMethodCodec::decodeReply(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return MethodNotImplemented{};
    }
    ByteReader reader(bytes);
    switch (reader.readByte()) {
        case kSuccessEnvelope: {
            EncodableValue value = StandardMessageCodec::readValue(reader);
            expectEnd(reader);
            return MethodSuccess{std::move(value)};
        }
        case kErrorEnvelope:
            return readError(reader);
        default:
            throw CodecError("unknown envelope kind");
    }
}

}  // namespace quorv::engine
