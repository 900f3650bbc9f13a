/*
 * Implements the messenger as a shared registry that maps channel names to a handler and the task
 * runner it must run on. A send wraps the reply callback in a shared State, and the registry posts
 * the message to the handler's runner, where the channel is looked up again before the handler is
 * called. The State answers at most once: either through an explicit send or, failing that,
 * through its destructor, which posts an empty reply to the caller's runner. Posted tasks hold the
 * registry only weakly, so a task that runs after the messenger is gone does nothing, and its
 * dropped reply answers empty.
 */
#include "engine/binary_messenger.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace quorv::engine {

struct BinaryReply::State {
    State(BinaryReplyCallback onReply, std::shared_ptr<TaskRunner> callerRunner)
        : onReply(std::move(onReply)), callerRunner(std::move(callerRunner)) {}

    // Runs when the last BinaryReply copy and any task holding it are gone; if nobody answered,
    // this is where the sender gets the empty reply, and if someone did, it is a no-op.
    ~State() { answer({}); }

    void answer(std::vector<std::uint8_t> reply) {
        // exchange checks and marks in one atomic step, so two threads sending at once still post
        // only one callback.
        if (answered.exchange(true)) {
            return;
        }
        if (onReply) {
            // onReply is moved into the posted task, so it can run at most once and always on
            // callerRunner, never inline on the answering thread.
            callerRunner->post([onReply = std::move(onReply), reply = std::move(reply)]() mutable {
                onReply(std::move(reply));
            });
        }
    }

    std::atomic<bool> answered = false;
    BinaryReplyCallback onReply;
    std::shared_ptr<TaskRunner> callerRunner;
};

void BinaryReply::send(std::vector<std::uint8_t> reply) const {
    state_->answer(std::move(reply));
}

namespace detail {

class MessengerRegistry : public std::enable_shared_from_this<MessengerRegistry> {
public:
    void set(const std::string& channel, BinaryMessageHandler handler,
             std::shared_ptr<TaskRunner> runner) {
        std::lock_guard lock(mutex_);
        // A null handler erases the channel; erasing a channel that was never set does nothing.
        if (!handler) {
            channels_.erase(channel);
            return;
        }
        // The handler sits behind a shared_ptr so that find can hand out cheap copies and dispatch
        // can call the handler after the lock is released; registering again replaces the old
        // entry.
        channels_[channel] = Registration{
            std::make_shared<const BinaryMessageHandler>(std::move(handler)), std::move(runner)};
    }

    // Posts to the current handler's runner; an unhandled message just drops its reply, which
    // answers the empty reply.
    void route(const std::string& channel, std::vector<std::uint8_t> message, BinaryReply reply) {
        const auto registration = find(channel);
        if (!registration) {
            return;
        }
        // The raw pointer is kept only so dispatch can check whether the channel is still
        // registered on this same runner.
        TaskRunner* runner = registration->runner.get();
        runner->post([weak = weak_from_this(), channel, runner, message = std::move(message),
                      reply = std::move(reply)]() mutable {
            if (const auto self = weak.lock()) {
                self->dispatch(channel, runner, std::move(message), std::move(reply));
            }
        });
    }

private:
    struct Registration {
        std::shared_ptr<const BinaryMessageHandler> handler;
        std::shared_ptr<TaskRunner> runner;
    };

    std::optional<Registration> find(const std::string& channel) {
        std::lock_guard lock(mutex_);
        const auto it = channels_.find(channel);
        if (it == channels_.end()) {
            return std::nullopt;
        }
        // Returns a copy, so the caller keeps the handler and runner alive after unlocking even if
        // set replaces or erases the entry meanwhile.
        return it->second;
    }

    // Runs on `current`. The handler is looked up again here, so one removed in the meantime is
    // never called and one re-registered on another runner gets the message there.
    void dispatch(const std::string& channel, const TaskRunner* current,
                  std::vector<std::uint8_t> message, BinaryReply reply) {
        const auto registration = find(channel);
        if (!registration) {
            return;
        }
        if (registration->runner.get() != current) {
            // Going through route again repeats the lookup; if the channel has vanished by then,
            // the message is dropped and the reply answers empty.
            route(channel, std::move(message), std::move(reply));
            return;
        }
        (*registration->handler)(std::move(message), std::move(reply));
    }

    std::mutex mutex_;
    std::unordered_map<std::string, Registration> channels_;
};

}  // namespace detail

BinaryMessenger::BinaryMessenger() : registry_(std::make_shared<detail::MessengerRegistry>()) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler,
                                        std::shared_ptr<TaskRunner> runner) {
    if (handler && !runner) {
        throw std::invalid_argument("a message handler needs a task runner");
    }
    registry_->set(channel, std::move(handler), std::move(runner));
}

void BinaryMessenger::send(const std::string& channel, std::vector<std::uint8_t> message,
                           BinaryReplyCallback onReply, std::shared_ptr<TaskRunner> callerRunner) {
    if (!callerRunner) {
        throw std::invalid_argument("sending needs the caller's task runner");
    }
    BinaryReply reply(
        std::make_shared<BinaryReply::State>(std::move(onReply), std::move(callerRunner)));
    registry_->route(channel, std::move(message), std::move(reply));
}

}  // namespace quorv::engine
