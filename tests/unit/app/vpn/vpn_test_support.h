/*
 * Provides a scripted host for the "morvik/vpn_process" method channel and a builder for the
 * readiness map that host methods can return. FakeVpnHost owns its own messenger, task runner and
 * channel. A test hands messenger() to the code under test, scripts per-method replies with on,
 * answer or fail, and afterwards inspects calls, arguments and count. Each incoming call is
 * recorded before its handler is looked up, so methods that have no handler still appear in the
 * record.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/channel/qt_task_runner.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "tests/unit/app/account/account_test_support.h"
#include "tests/unit/app/account/log_capture.h"

namespace quorv::app::testing {

// A scripted host on "morvik/vpn_process": each method answers what the test set for it (no
// handler: not implemented). Handlers run on the test's thread, so no locks are needed.
class FakeVpnHost {
public:
    using Handler =
        std::function<void(const engine::MethodCall&, std::unique_ptr<engine::MethodResult>)>;

    // Members are built in declaration order, so context_ and messenger_ already exist when
    // runner_ and then channel_ are built from them.
    FakeVpnHost()
        : runner_(std::make_shared<QtTaskRunner>(&context_)),
          channel_(messenger_, "morvik/vpn_process", runner_) {
        channel_.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                // Recording comes first so that calls and arguments stay index-aligned and also
                // include calls answered as not implemented.
                calls.push_back(call.method);
                arguments.push_back(call.arguments);
                const auto found = handlers_.find(call.method);
                if (found == handlers_.end()) {
                    result->notImplemented();
                    return;
                }
                // The handler takes ownership of the result, so it may keep the result and answer
                // later instead of right away.
                found->second(call, std::move(result));
            });
    }
    // Clearing the handler first means no call can reach the lambda that captures this while
    // handlers_ and the other members are being destroyed.
    ~FakeVpnHost() { channel_.setMethodCallHandler(nullptr); }

    engine::BinaryMessenger& messenger() { return messenger_; }

    // A later on, answer or fail for the same method replaces the earlier handler.
    void on(const std::string& method, Handler handler) { handlers_[method] = std::move(handler); }
    void answer(const std::string& method, engine::EncodableValue value) {
        // The value is copied into the lambda, so every call to this method gets the same reply.
        on(method, [value](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
            r->success(value);
        });
    }
    void fail(const std::string& method, std::string code, std::string message) {
        on(method,
           [code, message](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) {
               r->error(code, message);
           });
    }
    // Counts calls that were answered as not implemented as well.
    int count(const std::string& method) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), method));
    }

    std::vector<std::string> calls;
    std::vector<engine::EncodableValue> arguments;

private:
    QObject context_;
    engine::BinaryMessenger messenger_;
    std::shared_ptr<QtTaskRunner> runner_;
    engine::MethodChannel channel_;
    std::map<std::string, Handler> handlers_;
};

// For example, readinessMap(true, true, false, false) gives a map where process and api are true
// and tun and routes are false.
inline engine::EncodableValue readinessMap(bool process, bool api, bool tun, bool routes) {
    return engine::EncodableValue(engine::EncodableMap{
        {engine::EncodableValue("process"), engine::EncodableValue(process)},
        {engine::EncodableValue("api"), engine::EncodableValue(api)},
        {engine::EncodableValue("tun"), engine::EncodableValue(tun)},
        {engine::EncodableValue("routes"), engine::EncodableValue(routes)},
    });
}

}  // namespace quorv::app::testing
