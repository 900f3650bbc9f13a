#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_singbox {

// The control API: accepts TCP connections; GET /connections with a WebSocket upgrade gets a
// JSON text message with growing "uploadTotal" and "downloadTotal" every second; any other
// request gets 404. With a secret, as sing-box does, every request without
// "Authorization: Bearer SECRET" gets 401 and no upgrade.
class ControlServer {
public:
    explicit ControlServer(std::string secret = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    bool Start(const char* ipv4Address, std::uint16_t port, std::string& error);

private:
    void AcceptLoop();
    void Serve(std::intptr_t client);
    void ServeConnections(std::intptr_t client);
    std::string Snapshot() const;

    std::intptr_t listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    struct Client {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Finished sessions are joined by the accept loop, so a long run keeps no dead threads.
    void JoinFinishedClients();

    std::mutex clientsMutex_;
    std::vector<Client> clients_;
    std::chrono::steady_clock::time_point started_;
    std::string secret_;
};

// The "secret" of the configuration's "clash_api" object; empty when there is none.
std::string SecretFromConfig(const std::string& config);

// Exposed for tests of the handshake.
std::string WebSocketAccept(const std::string& key);

}  // namespace fake_singbox
