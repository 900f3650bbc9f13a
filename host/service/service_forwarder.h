#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"
#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/platform/local_socket.h"

namespace quorv::host::service {

struct ServiceForwarderOptions {
    std::string endpoint;
    // How long a connect waits for the service's greeting.
    std::chrono::milliseconds greetingWait{2000};
};

// The client's end of the service: serves the VPN channel on the application's messenger and
// carries every call to the service. "start_vpn" goes with the configuration file's content (the
// service never opens a client's path). When the connection is lost every call is answered here
// as a tunnel that is down ("get_vpn_status" false, "get_vpn_error" the loss text), so the
// health check notices; a later "check_tun_driver" or "start_vpn" connects again.
class ServiceForwarder {
public:
    // Connects and waits for the greeting; nullptr with the reason when no service answers, the
    // endpoint is not served by root / SYSTEM, or the service refused this client.
    static std::unique_ptr<ServiceForwarder> Connect(ServiceForwarderOptions options,
                                                     NativeLogger& logger, std::string& reason);
    // Unregisters, closes the connection (the service then stops this client's tunnel) and
    // waits for the reader thread.
    ~ServiceForwarder();
    ServiceForwarder(const ServiceForwarder&) = delete;
    ServiceForwarder& operator=(const ServiceForwarder&) = delete;

    // Serves the channel on messenger; calls run on runner, one at a time.
    void Register(engine::BinaryMessenger& messenger, std::shared_ptr<engine::TaskRunner> runner);
    const std::string& endpoint() const { return options_.endpoint; }
    bool connected() const;

private:
    struct Pending {
        std::string method;
        engine::BinaryReply reply;
    };

    ServiceForwarder(ServiceForwarderOptions options, NativeLogger& logger,
                     std::unique_ptr<platform::LocalConnection> connection);

    void Forward(std::vector<std::uint8_t> message, engine::BinaryReply reply);
    // The call as the service takes it, or the reply this side gives at once.
    bool PrepareCall(const engine::MethodCall& call, std::vector<std::uint8_t>& message,
                     std::vector<std::uint8_t>& localReply);
    void Reconnect();
    void StartReader();
    void ReadReplies();
    void ConnectionLost(const std::string& why);

    ServiceForwarderOptions options_;
    NativeLogger& logger_;
    engine::BinaryMessenger* messenger_ = nullptr;
    std::shared_ptr<engine::TaskRunner> runner_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::LocalConnection> connection_;
    bool connected_ = false;
    bool closing_ = false;
    std::deque<Pending> pending_;
    std::thread reader_;
};

// What this side answers to a call while there is no service: a tunnel that is down.
std::vector<std::uint8_t> AnswerWithoutService(const std::string& method);

}  // namespace quorv::host::service
