// A host process for the orphan test: starts the stand-in through a VpnManager on its host
// thread, says so on standard output, then waits to be killed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/integration/vpn_host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vpn_host_process INSTALL_DIR CONFIG_PATH\n");
        return 2;
    }
    quorv::host::VpnManagerOptions options;
    options.installDirectory = argv[1];
    options.stabilityWait = std::chrono::milliseconds(300);
    quorv::test::VpnHost host(options, quorv::host::NativeLogger::GetInstance());
    const auto reply = host.call("start_vpn", quorv::test::StartArguments(argv[2]));
    if (!quorv::test::IsSuccess(reply, {})) {
        std::printf("QUORV_FAILED %s\n", quorv::test::Describe(reply).c_str());
        return 1;
    }
    std::printf("QUORV_STARTED\n");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
