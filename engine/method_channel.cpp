/*
 * Connects a named messenger channel to a method-call handler. Each incoming message is decoded
 * into a MethodCall and handed to the handler together with a MethodResult. The handler's answer
 * is then encoded as a success or error envelope and sent back through the BinaryReply.
 * MethodResult lets only the first of success, error and notImplemented through, and each subclass
 * decides where that answer goes: back over the messenger, or to a callback.
 */
#include "engine/method_channel.h"

namespace quorv::engine {

namespace {

// MethodNotImplemented encodes as zero bytes, which StandardMethodCodec::decodeReply reads back as
// MethodNotImplemented, so the empty reply round-trips.
std::vector<std::uint8_t> encodeReply(const MethodReply& reply) {
    return std::visit(
        [](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, MethodSuccess>) {
                return StandardMethodCodec::encodeSuccessEnvelope(r.value);
            } else if constexpr (std::is_same_v<T, MethodError>) {
                return StandardMethodCodec::encodeErrorEnvelope(r.code, r.message, r.details);
            } else {
                return std::vector<std::uint8_t>{};
            }
        },
        reply);
}

// Encodes and sends the answer back over the messenger.
class EnvelopeMethodResult final : public MethodResult {
public:
    explicit EnvelopeMethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

private:
    void answer(MethodReply reply) override {
        try {
            // encodeReply throws CodecError when, for example, a value is nested deeper than
            // StandardMessageCodec::kMaxNestingDepth.
            reply_.send(encodeReply(reply));
        } catch (const CodecError& e) {
            // A value the codec refuses must not leave the caller without an answer.
            reply_.send(StandardMethodCodec::encodeErrorEnvelope("ENCODING_FAILED", e.what()));
        }
    }

    BinaryReply reply_;
};

}  // namespace

void MethodResult::success(const EncodableValue& value) {
    answerOnce(MethodSuccess{value});
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
    answerOnce(MethodError{code, message, details});
}

void MethodResult::notImplemented() {
    answerOnce(MethodNotImplemented{});
}

void MethodResult::answerOnce(MethodReply reply) {
    // exchange sets the flag and returns its old value in one atomic step, so if two threads
    // answer at once only one of them reaches answer.
    if (!answered_.exchange(true)) {
        answer(std::move(reply));
    }
}

// answered() is still false only if none of success, error and notImplemented reached answerOnce,
// so the callback hears from this destructor at most once and never after a real answer.
CallbackMethodResult::~CallbackMethodResult() {
    if (!answered() && onAnswer_) {
        onAnswer_(MethodNotImplemented{});
    }
}

void CallbackMethodResult::answer(MethodReply reply) {
    if (onAnswer_) {
        onAnswer_(std::move(reply));
    }
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name,
                             std::shared_ptr<TaskRunner> runner)
    : messenger_(messenger), name_(std::move(name)), runner_(std::move(runner)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        messenger_.setMessageHandler(name_, nullptr, nullptr);
        return;
    }
    messenger_.setMessageHandler(
        name_,
        [handler = std::move(handler)](std::vector<std::uint8_t> message, BinaryReply reply) {
            MethodCall call;
            // A message that fails to decode never reaches the handler; it gets an empty reply,
            // which the caller decodes as MethodNotImplemented.
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const CodecError&) {
                reply.send({});
                return;
            }
            handler(call, std::make_unique<EnvelopeMethodResult>(std::move(reply)));
        },
        runner_);
}

}  // namespace quorv::engine
