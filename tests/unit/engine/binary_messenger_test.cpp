/*
 * Tests how BinaryMessenger carries byte messages between task runners: a handler runs on the
 * runner it was registered with, and the reply callback runs on the runner the sender passed.
 * RunnerGate holds the host runner while a test changes or removes the handler, which shows that
 * the handler is looked up at dispatch time. Each message must get exactly one reply. Unhandled,
 * dropped or undelivered messages get the empty reply, including when the messenger is destroyed
 * or when handlers change under concurrent senders.
 */
#include "engine/binary_messenger.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/engine/messenger_test_support.h"

namespace quorv::engine {
namespace {

using testing::Bytes;
using testing::drain;
using testing::RunnerGate;

// A reply, plus whether the reply callback ran on the caller's runner.
struct Received {
    Bytes bytes;
    bool onCallerRunner = false;
};

class BinaryMessengerTest : public ::testing::Test {
protected:
    // The promise is held in a shared_ptr, so the callback can set it after this call has
    // returned.
    std::future<Received> send(const std::string& channel, Bytes message) {
        auto received = std::make_shared<std::promise<Received>>();
        messenger_.send(
            channel, std::move(message),
            [received, caller = caller_](Bytes reply) {
                // Checked inside the callback, so it records the thread the reply actually ran on.
                received->set_value({std::move(reply), caller->runsTasksOnCurrentThread()});
            },
            caller_);
        return received->get_future();
    }

    // The echo appends 1 when it runs on the given runner and 0 otherwise, so {7, 8} comes back as
    // {7, 8, 1}.
    void setEcho(const std::string& channel, const std::shared_ptr<ThreadTaskRunner>& runner,
                 std::atomic<int>& calls) {
        messenger_.setMessageHandler(
            channel,
            [runner, &calls](Bytes message, BinaryReply reply) {
                ++calls;
                message.push_back(runner->runsTasksOnCurrentThread() ? 1 : 0);
                reply.send(std::move(message));
            },
            runner);
    }

    // These are declared before messenger_, so they are destroyed after it and stay valid while
    // the messenger is torn down.
    std::atomic<int> calls_ = 0;
    std::shared_ptr<ThreadTaskRunner> host_ = std::make_shared<ThreadTaskRunner>();
    std::shared_ptr<ThreadTaskRunner> caller_ = std::make_shared<ThreadTaskRunner>();
    BinaryMessenger messenger_;
};

TEST_F(BinaryMessengerTest, HandlerRunsOnItsRunnerAndTheReplyOnTheCallers) {
    setEcho("echo", host_, calls_);
    const Received received = send("echo", {7, 8}).get();
    // The trailing 1 says the handler ran on its own runner.
    EXPECT_EQ(received.bytes, (Bytes{7, 8, 1}));
    EXPECT_TRUE(received.onCallerRunner);
}

TEST_F(BinaryMessengerTest, ChannelWithoutHandlerAnswersTheEmptyReply) {
    setEcho("echo", host_, calls_);
    const Received received = send("other", {1}).get();
    EXPECT_TRUE(received.bytes.empty());
    EXPECT_TRUE(received.onCallerRunner);
    // No handler ran at all; the echo handler on the other channel is untouched.
    EXPECT_EQ(calls_, 0);
}

TEST_F(BinaryMessengerTest, HandlerRemovedBeforeDispatchIsNotCalled) {
    setEcho("echo", host_, calls_);
    RunnerGate gate(*host_);
    // The message waits on the held host runner and cannot be dispatched yet.
    auto pending = send("echo", {1});
    // A null handler and a null runner remove the registration.
    messenger_.setMessageHandler("echo", nullptr, nullptr);
    gate.open();
    // When the gate opens, dispatch finds no handler, so the reply is empty.
    EXPECT_TRUE(pending.get().bytes.empty());
    EXPECT_EQ(calls_, 0);
}

TEST_F(BinaryMessengerTest, HandlerMovedToAnotherRunnerBeforeDispatchGetsTheMessageThere) {
    setEcho("echo", host_, calls_);
    RunnerGate gate(*host_);
    auto pending = send("echo", {1});
    auto other = std::make_shared<ThreadTaskRunner>();
    std::atomic<int> otherCalls = 0;
    // Registering again moves the channel to other before the queued message is dispatched.
    setEcho("echo", other, otherCalls);
    gate.open();
    // The trailing 1 comes from other's runner, so the message followed the handler to its new
    // runner.
    EXPECT_EQ(pending.get().bytes, (Bytes{1, 1}));
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(otherCalls, 1);
}

TEST_F(BinaryMessengerTest, OnlyTheFirstReplyCounts) {
    std::atomic<int> replies = 0;
    std::promise<Bytes> first;
    messenger_.setMessageHandler(
        "twice",
        [](Bytes, BinaryReply reply) {
            // Of the three sends only {1} reaches the callback; the later ones, including the
            // empty one, are ignored.
            reply.send({1});
            reply.send({2});
            reply.send({});
        },
        host_);
    messenger_.send(
        "twice", {},
        [&](Bytes reply) {
            if (++replies == 1) {
                first.set_value(std::move(reply));
            }
        },
        caller_);
    EXPECT_EQ(first.get_future().get(), Bytes{1});
    drain(*host_);    // the handler has returned and its reply copies are gone,
    drain(*caller_);  // and anything they posted has run
    // The count is checked after both drains, so a late second reply would already have been
    // counted.
    EXPECT_EQ(replies, 1);
}

TEST_F(BinaryMessengerTest, ReplyDroppedUnansweredAnswersTheEmptyReply) {
    messenger_.setMessageHandler(
        "drop", [](Bytes, BinaryReply) {}, host_);
    EXPECT_TRUE(send("drop", {1, 2}).get().bytes.empty());
}

TEST_F(BinaryMessengerTest, ReplyCanBeKeptAndSentFromAnotherThread) {
    std::promise<BinaryReply> kept;
    messenger_.setMessageHandler(
        "later", [&kept](Bytes, BinaryReply reply) { kept.set_value(std::move(reply)); }, host_);
    auto pending = send("later", {});
    // The reply is moved to a new thread and sent from there, yet the callback still runs on the
    // caller's runner.
    std::thread([reply = kept.get_future().get()] { reply.send({9}); }).join();
    const Received received = pending.get();
    EXPECT_EQ(received.bytes, Bytes{9});
    EXPECT_TRUE(received.onCallerRunner);
}

TEST(BinaryMessenger, DestroyedWithMessagesPendingAnswersEachWithTheEmptyReply) {
    auto host = std::make_shared<ThreadTaskRunner>();
    auto caller = std::make_shared<ThreadTaskRunner>();
    auto messenger = std::make_unique<BinaryMessenger>();
    std::atomic<int> calls = 0;
    messenger->setMessageHandler(
        "echo",
        [&calls](Bytes message, BinaryReply reply) {
            ++calls;
            reply.send(std::move(message));
        },
        host);
    std::promise<Bytes> received;
    {
        // The gate holds the host runner for the whole block, so the message is still undispatched
        // when the messenger is reset.
        RunnerGate gate(*host);
        messenger->send(
            "echo", {1}, [&received](Bytes reply) { received.set_value(std::move(reply)); },
            caller);
        messenger.reset();
    }
    // The reply is empty even though the handler never ran.
    EXPECT_TRUE(received.get_future().get().empty());
    EXPECT_EQ(calls, 0);
}

TEST(BinaryMessenger, RequiresRunners) {
    BinaryMessenger messenger;
    // A null runner is refused at registration, and a send with a null callback and a null runner
    // is refused too, both with std::invalid_argument.
    EXPECT_THROW(messenger.setMessageHandler(
                     "x", [](Bytes, BinaryReply) {}, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(messenger.send("x", {}, nullptr, nullptr), std::invalid_argument);
}

// Senders on several threads while the handler comes and goes: every message gets exactly one
// reply, either the echo or the empty reply.
TEST_F(BinaryMessengerTest, ConcurrentSendsAndRegistrationsAnswerEveryMessageOnce) {
    // 4 threads times 300 sends makes 1200 messages, and each one must be answered once.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::atomic<int> replies = 0;
    std::atomic<int> badReplies = 0;
    std::promise<void> allAnswered;
    const auto onReply = [&](Bytes reply) {
        // Only the echo {5, 1} or the empty reply is accepted; {5, 0} would mean the handler ran
        // off its runner.
        if (!reply.empty() && reply != Bytes{5, 1}) {
            ++badReplies;
        }
        // The promise is set exactly when the count reaches 1200.
        if (++replies == kThreads * kPerThread) {
            allAnswered.set_value();
        }
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                messenger_.send("echo", {5}, onReply, caller_);
            }
        });
    }
    // 200 toggles on this thread while the senders run; the last one, at i = 199, removes the
    // handler.
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
            setEcho("echo", host_, calls_);
        } else {
            messenger_.setMessageHandler("echo", nullptr, nullptr);
        }
    }
    for (auto& sender : senders) {
        sender.join();
    }
    allAnswered.get_future().get();
    drain(*host_);
    drain(*caller_);
    // Checked after the drains, so any duplicate reply would push the count above 1200.
    EXPECT_EQ(replies, kThreads * kPerThread);
    EXPECT_EQ(badReplies, 0);
}

}  // namespace
}  // namespace quorv::engine
