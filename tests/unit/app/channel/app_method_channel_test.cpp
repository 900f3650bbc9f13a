#include "app/channel/app_method_channel.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "app/channel/platform_exception.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "engine/task_runner.h"

namespace quorv::app {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

// Holds either a value or a captured exception, plus the thread the awaiting coroutine continued
// on.
struct Outcome {
    std::optional<EncodableValue> value;
    std::exception_ptr error;
    // Set after the co_await, so it shows where the continuation ran, not where the call was made.
    QThread* resumedOn = nullptr;

    template <typename E>
    E errorAs() const {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        throw std::logic_error("the call did not fail with the expected exception");
    }
};

// QCoro::waitFor does not pass exceptions on, so they are caught inside the coroutine.
QCoro::Task<Outcome> capture(QCoro::Task<EncodableValue> call) {
    Outcome outcome;
    try {
        outcome.value = co_await std::move(call);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Read here, after the await has finished, so that it names the thread the reply resumed the
    // coroutine on.
    outcome.resumedOn = QThread::currentThread();
    co_return outcome;
}

Outcome run(QCoro::Task<EncodableValue> call) {
    // waitFor runs an event loop on the current thread until the task finishes, which is what lets
    // the reply be delivered.
    return QCoro::waitFor(capture(std::move(call)));
}

class AppMethodChannelTest : public ::testing::Test {
protected:
    void serve(engine::MethodCallHandler handler) {
        // Installs the handler on the host side; until it is called, the channel has no handler.
        hostChannel_.setMethodCallHandler(std::move(handler));
    }

    // The host handler runs on this runner's thread, separate from the test's thread, and can
    // report through runsTasksOnCurrentThread that it did.
    std::shared_ptr<engine::ThreadTaskRunner> host_ = std::make_shared<engine::ThreadTaskRunner>();
    engine::BinaryMessenger messenger_;
    // Both channels use "test/app" on one messenger, so calls made on channel_ reach
    // hostChannel_'s handler.
    engine::MethodChannel hostChannel_{messenger_, "test/app", host_};
    AppMethodChannel channel_{messenger_, "test/app"};
};

TEST_F(AppMethodChannelTest, ReturnsTheValueOnTheCallingThread) {
    serve([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // The reply echoes the method, the arguments and whether the handler ran on the host
        // runner, which must be true.
        result->success(
            EncodableList{call.method, call.arguments, host_->runsTasksOnCurrentThread()});
    });
    const EncodableValue arguments = EncodableMap{{"config_path", "/tmp/config.json"}};
    const Outcome outcome = run(channel_.invokeMethod("start_vpn", arguments));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, EncodableValue(EncodableList{"start_vpn", arguments, true}));
    EXPECT_EQ(outcome.resumedOn, QCoreApplication::instance()->thread());
}

TEST_F(AppMethodChannelTest, ErrorReplyThrowsPlatformException) {
    serve([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "start_vpn") {
            result->error("CONFIG_NOT_FOUND", "Configuration file not found");
        } else {
            // No message and a list as details; what() then prints null for the message and the
            // list as "[1, a]".
            result->error("ODD", std::nullopt, EncodableList{1, "a"});
        }
    });
    const auto error = run(channel_.invokeMethod("start_vpn")).errorAs<PlatformException>();
    EXPECT_EQ(error.code(), "CONFIG_NOT_FOUND");
    EXPECT_EQ(error.message(), "Configuration file not found");
    EXPECT_TRUE(error.details().isNull());
    // what() is "PlatformException(code, message, details)", with null for an absent message or
    // details.
    EXPECT_STREQ(error.what(),
                 "PlatformException(CONFIG_NOT_FOUND, Configuration file not found, null)");

    const auto odd = run(channel_.invokeMethod("other")).errorAs<PlatformException>();
    EXPECT_EQ(odd.message(), std::nullopt);
    EXPECT_EQ(odd.details(), EncodableValue(EncodableList{1, "a"}));
    EXPECT_STREQ(odd.what(), "PlatformException(ODD, null, [1, a])");
}

TEST_F(AppMethodChannelTest, UnservedMethodThrowsMissingPluginException) {
    // No handler has been set yet, so the call gets no implementation.
    const auto noHandler =
        run(channel_.invokeMethod("get_vpn_status")).errorAs<MissingPluginException>();
    EXPECT_STREQ(noHandler.what(),
                 "MissingPluginException(No implementation found for method get_vpn_status on "
                 "channel test/app)");

    serve(
        [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->notImplemented(); });
    const Outcome notImplemented = run(channel_.invokeMethod("get_vpn_status"));
    // An explicit notImplemented reply maps to the same exception as having no handler, and still
    // resumes on the main thread.
    EXPECT_NO_THROW(notImplemented.errorAs<MissingPluginException>());
    EXPECT_EQ(notImplemented.resumedOn, QCoreApplication::instance()->thread());
}

TEST_F(AppMethodChannelTest, MalformedReplyThrowsCodecError) {
    // Replaces the channel's handler with a raw one that skips the codec and replies with two
    // bytes the test expects the codec to reject.
    messenger_.setMessageHandler(
        "test/app",
        [](std::vector<std::uint8_t>, engine::BinaryReply reply) {
            reply.send({9, 9});
        },
        host_);
    EXPECT_NO_THROW(run(channel_.invokeMethod("m")).errorAs<engine::CodecError>());
}

TEST_F(AppMethodChannelTest, OverlappingCallsEachGetTheirOwnReply) {
    // The host answers the three calls in reverse order, once all three have arrived.
    std::vector<std::pair<EncodableValue, std::unique_ptr<MethodResult>>> held;
    // Runs on the host thread only, so `held` needs no lock.
    serve([&held](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        held.emplace_back(call.arguments, std::move(result));
        if (held.size() == 3) {
            // Once the last answer is out the test may end and destroy `held`.
            auto batch = std::move(held);
            // Answers with arguments 3, 2, 1, the reverse of the order sent.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                it->second->success(it->first);
            }
        }
    });
    auto first = capture(channel_.invokeMethod("m", 1));
    auto second = capture(channel_.invokeMethod("m", 2));
    auto third = capture(channel_.invokeMethod("m", 3));
    // The tasks are awaited in an order that matches neither sending nor answering, so each value
    // proves its reply went to its own call.
    EXPECT_EQ(QCoro::waitFor(std::move(second)).value, EncodableValue(2));
    EXPECT_EQ(QCoro::waitFor(std::move(third)).value, EncodableValue(3));
    EXPECT_EQ(QCoro::waitFor(std::move(first)).value, EncodableValue(1));
}

TEST_F(AppMethodChannelTest, ResumesOnTheCallingWorkerThread) {
    serve([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(5); });
    QThread worker;
    worker.start();
    QObject inWorker;
    // The QObject lives on the worker, so the queued lambda below, and the call made inside it,
    // run on that thread.
    inWorker.moveToThread(&worker);
    std::promise<Outcome> done;
    QMetaObject::invokeMethod(&inWorker, [&] { done.set_value(run(channel_.invokeMethod("m"))); });
    // The main thread only blocks on the future here, so the reply must be delivered through the
    // worker's own event loop.
    const Outcome outcome = done.get_future().get();
    worker.quit();
    worker.wait();
    EXPECT_EQ(outcome.value, EncodableValue(5));
    EXPECT_EQ(outcome.resumedOn, &worker);
}

TEST_F(AppMethodChannelTest, ChannelDestroyedWhileACallIsPendingStillCompletes) {
    // Passes the host's result object out to the test, so the test chooses when the reply is sent.
    std::promise<std::unique_ptr<MethodResult>> kept;
    serve([&kept](const MethodCall&, std::unique_ptr<MethodResult> result) {
        kept.set_value(std::move(result));
    });
    auto channel = std::make_unique<AppMethodChannel>(messenger_, "test/app");
    auto pending = capture(channel->invokeMethod("get_vpn_error"));
    // Returns once the call has reached the host, so the channel is destroyed with the call surely
    // pending.
    const auto result = kept.get_future().get();
    channel.reset();
    // The late reply still completes the task that the destroyed channel started.
    result->success("late");
    EXPECT_EQ(QCoro::waitFor(std::move(pending)).value, EncodableValue("late"));
}

TEST(AppMethodChannel, MessengerDestroyedWhileACallIsPendingThrowsMissingPluginException) {
    // Not a fixture test, because here the messenger must be destroyable before the call is
    // answered.
    auto host = std::make_shared<engine::ThreadTaskRunner>();
    auto messenger = std::make_unique<engine::BinaryMessenger>();
    engine::MethodChannel hostChannel(*messenger, "test/app", host);
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
    AppMethodChannel channel(*messenger, "test/app");

    std::promise<void> gate;
    // Blocks the host runner until the gate opens, so the handler cannot answer before the
    // messenger is gone.
    host->post([opened = gate.get_future().share()] { opened.wait(); });
    auto pending = capture(channel.invokeMethod("m"));
    messenger.reset();
    gate.set_value();
    // With the messenger destroyed while the call waits, the task ends with MissingPluginException
    // rather than hanging.
    EXPECT_NO_THROW(QCoro::waitFor(std::move(pending)).errorAs<MissingPluginException>());
}

}  // namespace
}  // namespace quorv::app
