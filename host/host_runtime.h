#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/vpn_manager.h"

namespace quorv::host {

namespace service {
class ServiceForwarder;
}

// Who serves "morvik/vpn_process" for this process.
enum class HostMode {
    // A VpnManager on this process's host thread: sing-box is our child (needs root /
    // administrator rights for its TUN device).
    kInProcess,
    // The privileged service quorv_hostd, over its local socket; this process needs no rights.
    kService,
};

struct HostRuntimeOptions {
    // For the in-process fallback.
    VpnManagerOptions manager;
    // The service's endpoint (socket path / pipe name); empty: in process only.
    std::string serviceEndpoint;
    std::chrono::milliseconds serviceGreetingWait{2000};

    // The client's options: the service at its default endpoint, or the one the environment
    // variable QUORV_SERVICE_ENDPOINT names (it must still be served by root / SYSTEM).
    static HostRuntimeOptions ForClient();
};

// The host side of one process: the long-lived host thread, the messenger the application calls
// over, and what serves "morvik/vpn_process" on that thread: the service's forwarder, or a
// VpnManager of our own.
class HostRuntime {
public:
    // Builds the manager on the host thread; the default makes a VpnManager with the options.
    using ManagerFactory = std::function<std::unique_ptr<VpnManager>()>;

    // In process. Passes on what the manager's construction throws (the host thread ends
    // again first).
    explicit HostRuntime(VpnManagerOptions options = {},
                         NativeLogger& logger = NativeLogger::GetInstance());
    explicit HostRuntime(const ManagerFactory& makeManager);
    // Shuts the manager or forwarder down first (sing-box stopped), then ends the host thread.
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // The service when one answers at the options' endpoint, otherwise in process; the native
    // log says which, and why the service was not used.
    static std::unique_ptr<HostRuntime> Start(HostRuntimeOptions options,
                                              NativeLogger& logger = NativeLogger::GetInstance());

    // The process's runtime, started on first use with the client's options.
    static HostRuntime& instance();

    engine::BinaryMessenger& messenger() { return messenger_; }
    HostMode mode() const { return mode_; }

    // Destroys the manager or the forwarder on the host thread, as the window's exit does;
    // afterwards calls on the channel get the reply of a channel without handler. Safe to call
    // more than once.
    void shutdown();

private:
    explicit HostRuntime(std::unique_ptr<service::ServiceForwarder> forwarder);

    std::shared_ptr<engine::ThreadTaskRunner> hostRunner_;
    engine::BinaryMessenger messenger_;
    HostMode mode_ = HostMode::kInProcess;
    std::unique_ptr<VpnManager> manager_;
    std::unique_ptr<service::ServiceForwarder> forwarder_;
};

}  // namespace quorv::host
