#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_codec.h"
#include "host/platform/local_socket.h"
#include "tests/integration/vpn_host.h"

namespace quorv::test {

// quorv_hostd run from the build tree as a plain process on a test install folder: its socket
// (Linux) or pipe (Windows) of its own, its state folder inside the install folder, the test's
// group id, and the stand-in's variables of this process. Ended (SIGTERM / terminated) with the
// object.
class ServiceProcess {
public:
    static constexpr std::uint32_t kClientGroup = 4242;

    explicit ServiceProcess(const InstallFolder& folder);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts it and waits until a client gets its greeting; false when it never does.
    bool start();
    // Ends it as SIGKILL / TerminateProcess would, with no chance to clean up.
    void kill();
    // Asks it to stop (SIGTERM / Ctrl+C) and waits; its exit code.
    int stop();
    bool running() const;

    const std::string& endpoint() const { return endpoint_; }
    std::filesystem::path stateDirectory() const { return folder_.root() / "state"; }
    // Everything it wrote to standard output and standard error.
    std::string output() const;

private:
    const InstallFolder& folder_;
    std::string endpoint_;
    std::filesystem::path outputFile_;
    struct Process;
    std::unique_ptr<Process> process_;
};

// Runs quorv_hostd from the build tree with the arguments to its end; its exit code.
int RunHostd(const std::vector<std::string>& arguments);

// A client speaking the service's frames directly, as a test needs to (garbage, large lengths).
class RawServiceClient {
public:
    // Connects and reads the greeting; connected() says whether both worked.
    explicit RawServiceClient(const std::string& endpoint);

    bool connected() const { return connection_ != nullptr && greeted_; }
    engine::MethodReply call(const std::string& method,
                             const engine::EncodableValue& arguments = {});
    void sendBytes(const std::vector<std::uint8_t>& bytes);
    // Whether the service closed the connection: the next read sees its end.
    bool closedByService();

private:
    std::unique_ptr<host::platform::LocalConnection> connection_;
    bool greeted_ = false;
};

}  // namespace quorv::test
