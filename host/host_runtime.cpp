/*
 * Serves the channel in one of two ways, both on the same messenger. In process, a VpnManager is
 * built and registered on a dedicated host thread. Over the service, a forwarder is connected and
 * registered instead. Start picks the mode, trying the service first. shutdown destroys whichever
 * is present on the host thread, and the destructor calls it before the runner goes away.
 */
#include "host/host_runtime.h"

#include <cstdlib>
#include <future>

#include "host/service/service_forwarder.h"
#include "host/vpn_channel_protocol.h"

namespace quorv::host {

HostRuntimeOptions HostRuntimeOptions::ForClient() {
    HostRuntimeOptions options;
    const char* endpoint = std::getenv("QUORV_SERVICE_ENDPOINT");
    // An unset or empty variable falls back to the default endpoint.
    options.serviceEndpoint = endpoint != nullptr && *endpoint != '\0'
                                  ? endpoint
                                  : vpn_channel::service::kDefaultEndpoint;
    return options;
}

HostRuntime::HostRuntime(VpnManagerOptions options, NativeLogger& logger)
    : HostRuntime([&options, &logger] {
          return std::make_unique<VpnManager>(std::move(options), logger);
      }) {}

// Blocks until the posted task has run, so the manager exists, or its construction exception is
// rethrown here, when this returns; ready may live on this stack because get waits for the task.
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

HostRuntime::HostRuntime(std::unique_ptr<service::ServiceForwarder> forwarder)
    : hostRunner_(std::make_shared<engine::ThreadTaskRunner>()),
      mode_(HostMode::kService),
      forwarder_(std::move(forwarder)) {
    // Unlike the in-process constructor, registration runs on the calling thread, not posted to
    // the host thread.
    forwarder_->Register(messenger_, hostRunner_);
}

HostRuntime::~HostRuntime() {
    shutdown();
}

std::unique_ptr<HostRuntime> HostRuntime::Start(HostRuntimeOptions options, NativeLogger& logger) {
    // This default reason is what gets logged when no endpoint is set; otherwise Connect receives
    // it by reference.
    std::string reason = "no service endpoint";
    if (!options.serviceEndpoint.empty()) {
        service::ServiceForwarderOptions forwarding{options.serviceEndpoint,
                                                    options.serviceGreetingWait};
        if (auto forwarder = service::ServiceForwarder::Connect(forwarding, logger, reason)) {
            logger.Info("运行模式: 服务 (" + options.serviceEndpoint + ")", "Main");
            // The forwarder constructor is private, which make_unique cannot reach; hence the
            // explicit new.
            return std::unique_ptr<HostRuntime>(new HostRuntime(std::move(forwarder)));
        }
    }
    logger.Info("运行模式: 进程内 (未使用服务: " + reason + ")", "Main");
    return std::make_unique<HostRuntime>(std::move(options.manager), logger);
}

HostRuntime& HostRuntime::instance() {
    // A function-local static: started once, with initialisation the language makes thread-safe;
    // if Start throws, the next call tries again.
    static const std::unique_ptr<HostRuntime> runtime = Start(HostRuntimeOptions::ForClient());
    return *runtime;
}

void HostRuntime::shutdown() {
    // done lives on this stack; wait blocks until the host thread has destroyed the manager and
    // then the forwarder, so the reference stays valid.
    std::promise<void> done;
    hostRunner_->post([&] {
        manager_.reset();
        forwarder_.reset();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quorv::host
