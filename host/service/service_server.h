#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/task_runner.h"
#include "host/native_logger.h"
#include "host/platform/local_socket.h"
#include "host/service/tunnel_service.h"

namespace quorv::host::service {

struct ServiceServerOptions {
    std::string endpoint;
    platform::ClientAccess access;
    // Connections served at once; more are refused (each holds a thread).
    std::size_t maxClients = 32;
};

// Serves the VPN channel on the local endpoint: accepts clients the access rule admits (others
// are closed at once, with a line in the log), greets each, then reads one call frame at a time
// and answers it from the TunnelService on the host thread. A frame that is too large, empty or
// does not decode closes that client only; so does its connection ending, which also stops the
// tunnel it started.
class ServiceServer {
public:
    // tunnel lives on hostRunner's thread and must outlive the server.
    ServiceServer(ServiceServerOptions options, std::shared_ptr<engine::TaskRunner> hostRunner,
                  TunnelService& tunnel, NativeLogger& logger);
    // Stop, then waits for every client's thread.
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Creates the endpoint; false (with the reason in error) when it cannot.
    bool Listen(std::string& error);
    // Accepts clients until Stop; blocks the calling thread.
    void Run();
    // Ends Run and closes every client. Thread-safe.
    void Stop();

private:
    struct Client;

    void Serve(std::shared_ptr<Client> client);
    bool Answer(Client& client, const std::vector<std::uint8_t>& frame);
    void Forget(const std::shared_ptr<Client>& client);
    void JoinFinished();
    void Info(const std::string& message);

    ServiceServerOptions options_;
    std::shared_ptr<engine::TaskRunner> host_runner_;
    TunnelService& tunnel_;
    NativeLogger& logger_;
    std::unique_ptr<platform::LocalServer> server_;
    std::mutex clients_mutex_;
    std::condition_variable clients_changed_;
    std::list<std::shared_ptr<Client>> clients_;
    std::list<std::thread> finished_;
    std::uint64_t next_client_ = 1;
};

}  // namespace quorv::host::service
