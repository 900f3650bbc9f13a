#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_runner.h"

namespace quorv::engine {

namespace detail {
class MessengerRegistry;
}

using BinaryReplyCallback = std::function<void(std::vector<std::uint8_t> reply)>;

// A handler's way to answer one message. Copies share one answer: the first send wins, later
// sends are ignored, and when the last copy goes away unanswered the sender gets the empty reply.
class BinaryReply {
public:
    void send(std::vector<std::uint8_t> reply) const;

private:
    friend class BinaryMessenger;
    struct State;

    explicit BinaryReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

using BinaryMessageHandler =
    std::function<void(std::vector<std::uint8_t> message, BinaryReply reply)>;

// Routes encoded messages by channel name between threads. Only bytes cross: the handler runs on
// its registered runner, the reply callback on the sender's runner, each posted, never inline.
// All members are thread-safe.
class BinaryMessenger {
public:
    BinaryMessenger();
    ~BinaryMessenger();

    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;

    // Replaces the channel's handler; a null handler removes it. Messages already sent but not
    // yet dispatched go to whatever handler the channel has when they are dispatched.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler,
                           std::shared_ptr<TaskRunner> runner);

    // onReply runs once on callerRunner with the reply bytes; empty bytes when the channel has
    // no handler, the handler never answers, or the messenger goes away first.
    void send(const std::string& channel, std::vector<std::uint8_t> message,
              BinaryReplyCallback onReply, std::shared_ptr<TaskRunner> callerRunner);

private:
    std::shared_ptr<detail::MessengerRegistry> registry_;
};

}  // namespace quorv::engine
