#include "host/host_runtime.h"

#include <future>

namespace quorv::host {

HostRuntime::HostRuntime(VpnManagerOptions options, NativeLogger& logger)
    : hostRunner_(std::make_shared<engine::ThreadTaskRunner>()) {
    // The manager lives on the host thread: the child dies with the thread that forked it.
    std::promise<void> ready;
    hostRunner_->post([&] {
        manager_ = std::make_unique<VpnManager>(std::move(options), logger);
        manager_->RegisterMethodChannelDirect(messenger_, hostRunner_);
        ready.set_value();
    });
    ready.get_future().wait();
}

HostRuntime::~HostRuntime() {
    shutdown();
}

HostRuntime& HostRuntime::instance() {
    static HostRuntime runtime;
    return runtime;
}

void HostRuntime::shutdown() {
    std::promise<void> done;
    hostRunner_->post([&] {
        manager_.reset();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quorv::host
