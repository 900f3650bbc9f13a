#include "host/host_runtime.h"

#include <future>

namespace quorv::host {

HostRuntime::HostRuntime(VpnManagerOptions options, NativeLogger& logger)
    : HostRuntime([&options, &logger] {
          return std::make_unique<VpnManager>(std::move(options), logger);
      }) {}

HostRuntime::HostRuntime(const ManagerFactory& makeManager)
    : hostRunner_(std::make_shared<engine::ThreadTaskRunner>()) {
    // The manager lives on the host thread: the child dies with the thread that forked it.
    std::promise<void> ready;
    hostRunner_->post([&] {
        try {
            manager_ = makeManager();
            manager_->RegisterMethodChannelDirect(messenger_, hostRunner_);
            ready.set_value();
        } catch (...) {
            // Escaping the host thread would end the process; the caller decides instead.
            manager_.reset();
            ready.set_exception(std::current_exception());
        }
    });
    ready.get_future().get();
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
