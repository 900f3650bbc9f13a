#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"
#include "engine/task_runner.h"

namespace quorv::engine {

// The answer to one method call. Only the first answer counts; later ones are ignored.
class MethodResult {
public:
    virtual ~MethodResult() = default;

    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& value = {});
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = {});
    void notImplemented();

protected:
    MethodResult() = default;

    bool answered() const { return answered_; }
    virtual void answer(MethodReply reply) = 0;

private:
    void answerOnce(MethodReply reply);

    std::atomic<bool> answered_ = false;
};

// Hands the answer to a callback: for code that calls a handler directly, such as tests.
// Destroyed unanswered, it reports MethodNotImplemented, like a dropped channel reply.
class CallbackMethodResult final : public MethodResult {
public:
    explicit CallbackMethodResult(std::function<void(MethodReply)> onAnswer)
        : onAnswer_(std::move(onAnswer)) {}
    ~CallbackMethodResult() override;

private:
    void answer(MethodReply reply) override;

    std::function<void(MethodReply)> onAnswer_;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// Serves method calls on one named channel; the handler runs on the given runner. The handler
// may answer later or from another thread; a result dropped unanswered answers the empty reply.
// Destroying the channel leaves its handler registered: remove it first with a null handler.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name, std::shared_ptr<TaskRunner> runner);

    const std::string& name() const { return name_; }

    // A null handler removes it; calls then get the empty reply.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger& messenger_;
    std::string name_;
    std::shared_ptr<TaskRunner> runner_;
};

}  // namespace quorv::engine
