#include "host/platform/service_host.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace quorv::host::platform {

int RunAsService(const std::string&, bool, ServiceBody& body) {
    // Blocked here, before any other thread starts, the signals reach only the waiter below.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread waiter([&signals, &body] {
        int received = 0;
        sigwait(&signals, &received);
        if (received != SIGUSR1) {
            body.Stop();
        }
    });
    const int code = body.Run();
    // The body may have ended on its own: wake the waiter with the signal it ignores.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    return code;
}

bool InstallService(const std::string&, const std::string&, const std::string&,
                    std::string& error) {
    error = "the systemd unit of the package installs the service";
    return false;
}

bool UninstallService(const std::string&, std::string& error) {
    error = "the package removes the service";
    return false;
}

}  // namespace quorv::host::platform
