#pragma once

#include <functional>
#include <memory>

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/vpn_manager.h"

namespace quorv::host {

// The host side of one process: the long-lived host thread, the messenger the application calls
// over, and the VpnManager serving "morvik/vpn_process" on that thread.
class HostRuntime {
public:
    // Builds the manager on the host thread; the default makes a VpnManager with the options.
    using ManagerFactory = std::function<std::unique_ptr<VpnManager>()>;

    // Passes on what the manager's construction throws (the host thread ends again first).
    explicit HostRuntime(VpnManagerOptions options = {},
                         NativeLogger& logger = NativeLogger::GetInstance());
    explicit HostRuntime(const ManagerFactory& makeManager);
    // Shuts the manager down first (sing-box stopped), then ends the host thread.
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    // The process's runtime, created on first use with the default options.
    static HostRuntime& instance();

    engine::BinaryMessenger& messenger() { return messenger_; }

    // Destroys the manager on the host thread, as the window's exit does; afterwards calls on the
    // channel get the reply of a channel without handler. Safe to call more than once.
    void shutdown();

private:
    std::shared_ptr<engine::ThreadTaskRunner> hostRunner_;
    engine::BinaryMessenger messenger_;
    std::unique_ptr<VpnManager> manager_;
};

}  // namespace quorv::host
