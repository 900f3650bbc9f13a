#include "app/channel/app_method_channel.h"

#include <QObject>

#include <coroutine>
#include <memory>

#include "app/channel/platform_exception.h"
#include "app/channel/qt_task_runner.h"
#include "engine/method_codec.h"

namespace quorv::app {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reply is delivered to an object of the awaiting thread, from inside that object's event
// handling, so the object must not be deleted there and then.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Sends one message and suspends until its reply arrives on the awaiting thread.
class ReplyAwaiter {
public:
    ReplyAwaiter(engine::BinaryMessenger& messenger, const std::string& channel, Bytes message)
        : messenger_(messenger), channel_(channel), message_(std::move(message)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting) {
        pending_->awaiting = awaiting;
        pending_->context.reset(new QObject);
        // Only a weak reference travels with the message: should the awaiting frame ever be
        // destroyed while suspended, a late reply finds nothing to resume.
        messenger_.send(
            channel_, std::move(message_),
            [weak = std::weak_ptr<Pending>(pending_)](Bytes reply) {
                if (const auto pending = weak.lock()) {
                    pending->reply = std::move(reply);
                    pending->awaiting.resume();
                }
            },
            std::make_shared<QtTaskRunner>(pending_->context.get()));
    }

    Bytes await_resume() { return std::move(pending_->reply); }

private:
    struct Pending {
        std::coroutine_handle<> awaiting;
        Bytes reply;
        std::unique_ptr<QObject, DeleteLater> context;
    };

    engine::BinaryMessenger& messenger_;
    const std::string& channel_;
    Bytes message_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

engine::EncodableValue unwrap(engine::MethodReply reply, const std::string& method,
                              const std::string& channel) {
    if (auto* success = std::get_if<engine::MethodSuccess>(&reply)) {
        return std::move(success->value);
    }
    if (auto* error = std::get_if<engine::MethodError>(&reply)) {
        throw PlatformException(std::move(error->code), std::move(error->message),
                                std::move(error->details));
    }
    throw MissingPluginException(method, channel);
}

// Everything the call needs after it has been sent lives in this frame, not in the channel.
QCoro::Task<engine::EncodableValue> invoke(engine::BinaryMessenger& messenger, std::string channel,
                                           std::string method, engine::EncodableValue arguments) {
    Bytes message = engine::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)});
    const Bytes reply = co_await ReplyAwaiter(messenger, channel, std::move(message));
    co_return unwrap(engine::StandardMethodCodec::decodeReply(reply), method, channel);
}

}  // namespace

AppMethodChannel::AppMethodChannel(engine::BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

QCoro::Task<engine::EncodableValue> AppMethodChannel::invokeMethod(
    std::string method, engine::EncodableValue arguments) const {
    return invoke(messenger_, name_, std::move(method), std::move(arguments));
}

}  // namespace quorv::app
