/*
 * Drives MethodChannel end to end through a BinaryMessenger. The fixture sends encoded calls on
 * "test/channel", the channel decodes them on host_ and gives the handler a MethodResult, and the
 * encoded reply comes back through the callback given to send with caller_. The tests cover each
 * kind of answer, first-answer-wins, handler removal, undecodable input, answers given later from
 * another thread, and values the codec refuses. The last test uses CallbackMethodResult on its
 * own.
 */
#include "engine/method_channel.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/engine/messenger_test_support.h"

namespace quorv::engine {
namespace {

using testing::Bytes;

class MethodChannelTest : public ::testing::Test {
protected:
    // Returns a future rather than blocking, so a test can keep a call open. The promise is held
    // by shared_ptr so the reply callback keeps it alive after this function returns.
    std::future<Bytes> sendRaw(Bytes message) {
        auto received = std::make_shared<std::promise<Bytes>>();
        messenger_.send(
            "test/channel", std::move(message),
            [received](Bytes reply) { received->set_value(std::move(reply)); }, caller_);
        return received->get_future();
    }

    // Blocks the test thread until the reply arrives, then decodes it into one of the three reply
    // kinds.
    MethodReply invoke(const std::string& method, const EncodableValue& arguments = {}) {
        const Bytes reply =
            sendRaw(StandardMethodCodec::encodeMethodCall({method, arguments})).get();
        return StandardMethodCodec::decodeReply(reply);
    }

    std::atomic<int> calls_ = 0;
    std::shared_ptr<ThreadTaskRunner> host_ = std::make_shared<ThreadTaskRunner>();
    // host_ runs the handler and caller_ is passed for delivering replies, each with a thread of
    // its own.
    std::shared_ptr<ThreadTaskRunner> caller_ = std::make_shared<ThreadTaskRunner>();
    BinaryMessenger messenger_;
    // Declared last so that messenger_ and host_ are already built when the channel is made from
    // them, and it is destroyed before them.
    MethodChannel channel_{messenger_, "test/channel", host_};
};

TEST_F(MethodChannelTest, HandlerGetsTheDecodedCallOnItsRunner) {
    channel_.setMethodCallHandler([this](const MethodCall& call, auto result) {
        // The third element records runsTasksOnCurrentThread from inside the handler, so the
        // expected true shows the handler ran on host_.
        result->success(
            EncodableList{call.method, call.arguments, host_->runsTasksOnCurrentThread()});
    });
    // A map with mixed key types shows that arguments survive the codec unchanged.
    const EncodableValue arguments = EncodableMap{{"config_path", "/etc/x.json"}, {1, 2}};
    EXPECT_EQ(invoke("start_vpn", arguments),
              MethodReply(MethodSuccess{EncodableList{"start_vpn", arguments, true}}));
}

TEST_F(MethodChannelTest, EachKindOfAnswerReachesTheCaller) {
    channel_.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "value") {
            result->success(call.arguments);
        } else if (call.method == "null") {
            result->success();
        } else if (call.method == "error") {
            result->error("WINTUN_INSTALL_FAILED", "Failed to install WinTun driver");
        } else if (call.method == "error with details") {
            result->error("CODE", std::nullopt, EncodableList{1, "x"});
        } else if (call.method == "not implemented") {
            result->notImplemented();
        }
        // any other method drops its result unanswered
    });
    struct Case {
        std::string method;
        MethodReply expected;
    };
    // The "dropped" case expects MethodNotImplemented even though the handler never answers,
    // because the result reports that when it is discarded.
    const std::vector<Case> cases = {
        {"value", MethodSuccess{EncodableMap{{"tun", true}}}},
        {"null", MethodSuccess{}},
        {"error", MethodError{"WINTUN_INSTALL_FAILED", "Failed to install WinTun driver", {}}},
        {"error with details", MethodError{"CODE", std::nullopt, EncodableList{1, "x"}}},
        {"not implemented", MethodNotImplemented{}},
        {"dropped", MethodNotImplemented{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(invoke(c.method, EncodableMap{{"tun", true}}), c.expected);
    }
}

// Once the first answer is given, the later success and notImplemented calls are ignored, so the
// caller sees only the error.
TEST_F(MethodChannelTest, OnlyTheFirstAnswerCounts) {
    channel_.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        result->error("FIRST", "first");
        result->success(1);
        result->notImplemented();
    });
    EXPECT_EQ(invoke("m"), MethodReply(MethodError{"FIRST", "first", {}}));
}

// Passing nullptr clears the handler. The call then gets a not-implemented reply, and calls_ shows
// the earlier handler never ran.
TEST_F(MethodChannelTest, NullHandlerRemovesTheHandler) {
    channel_.setMethodCallHandler([this](const MethodCall&, std::unique_ptr<MethodResult> result) {
        ++calls_;
        result->success();
    });
    channel_.setMethodCallHandler(nullptr);
    EXPECT_EQ(invoke("m"), MethodReply(MethodNotImplemented{}));
    EXPECT_EQ(calls_, 0);
}

TEST_F(MethodChannelTest, UndecodableCallGetsTheEmptyReplyWithoutReachingTheHandler) {
    channel_.setMethodCallHandler([this](const MethodCall&, std::unique_ptr<MethodResult> result) {
        ++calls_;
        result->success();
    });
    // None of these decode as a method call: empty input, a name that is not a string, and a
    // string claiming more bytes than follow. Each gets empty bytes back, which decodeReply reads
    // as not implemented.
    for (const Bytes& garbage : {Bytes{}, Bytes{3, 1, 0, 0, 0, 0}, Bytes{7, 9, 'x'}}) {
        EXPECT_TRUE(sendRaw(garbage).get().empty());
    }
    EXPECT_EQ(calls_, 0);
}

// The handler moves its result out through a promise and returns. A separate thread answers
// afterwards, and the reply still reaches the caller.
TEST_F(MethodChannelTest, ResultCanBeAnsweredLaterFromAnotherThread) {
    std::promise<std::unique_ptr<MethodResult>> kept;
    channel_.setMethodCallHandler([&kept](const MethodCall&, std::unique_ptr<MethodResult> result) {
        kept.set_value(std::move(result));
    });
    auto pending = sendRaw(StandardMethodCodec::encodeMethodCall({"m", {}}));
    // get() blocks until the handler has run on host_ and handed over its result.
    std::thread([result = kept.get_future().get()] { result->success("late"); }).join();
    EXPECT_EQ(StandardMethodCodec::decodeReply(pending.get()), MethodReply(MethodSuccess{"late"}));
}

TEST_F(MethodChannelTest, ValueTheCodecRefusesBecomesAnErrorReply) {
    channel_.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        EncodableValue deep;
        // Runs kMaxNestingDepth + 1 times and wraps the value in one more list each time. That is
        // one level past what the encoder accepts, so the channel turns the failure into an
        // ENCODING_FAILED error.
        for (int i = 0; i <= StandardMessageCodec::kMaxNestingDepth; ++i) {
            deep = EncodableList{std::move(deep)};
        }
        result->success(deep);
    });
    const MethodReply reply = invoke("m");
    ASSERT_TRUE(std::holds_alternative<MethodError>(reply));
    EXPECT_EQ(std::get<MethodError>(reply).code, "ENCODING_FAILED");
}

// The first scope answers twice, and only the success is recorded. The second scope never answers,
// and its destructor reports MethodNotImplemented, so each scope adds exactly one reply.
TEST(CallbackMethodResult, ReportsTheFirstAnswerOrNotImplementedWhenDropped) {
    std::vector<MethodReply> answers;
    {
        CallbackMethodResult result([&](MethodReply reply) { answers.push_back(reply); });
        result.success(true);
        result.error("IGNORED");
    }
    {
        CallbackMethodResult dropped([&](MethodReply reply) { answers.push_back(reply); });
    }
    EXPECT_EQ(answers, (std::vector<MethodReply>{MethodSuccess{true}, MethodNotImplemented{}}));
}

}  // namespace
}  // namespace quorv::engine
