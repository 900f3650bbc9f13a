// quorv_hostd and the Windows service control manager (Wine's): --install registers it with the
// options given beside it, to start with the system as LocalSystem, and starts it; --uninstall
// stops and removes it. A name of its own per run: Wine keeps a removed service's name a while.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "host/vpn_channel_protocol.h"
#include "tests/integration/service_process.h"

namespace quorv::test {
namespace {

using engine::EncodableValue;
namespace method = host::vpn_channel::method;

bool Eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The registered command line and start type; nothing when no such service is registered.
struct Registration {
    std::wstring commandLine;
    DWORD startType = 0;
    std::wstring account;
};

std::optional<Registration> Registered(const std::string& name) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = ::OpenServiceW(manager, std::filesystem::path(name).wstring().c_str(),
                                       SERVICE_QUERY_CONFIG);
    std::optional<Registration> registration;
    DWORD size = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &size);
    std::vector<BYTE> buffer(size == 0 ? 1 : size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (service != nullptr && ::QueryServiceConfigW(service, config, size, &size)) {
        registration =
            Registration{config->lpBinaryPathName, config->dwStartType, config->lpServiceStartName};
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return registration;
}

TEST(ServiceControlTest, InstallRegistersStartsAndUninstallRemoves) {
    InstallFolder folder;
    const std::string name = "QuorvdeskHostTest" + std::to_string(std::random_device()());
    const std::string endpoint = R"(\\.\pipe\quorvdesk-)" + name;
    const int installed = RunHostd({"--install", "--name", name, "--endpoint", endpoint,
                                    "--state-dir", Utf8(folder.root() / "state"), "--install-dir",
                                    Utf8(folder.root()), "--skip-install-check"});
    const std::optional<Registration> registration = Registered(name);
    // Started by the service manager, it serves its pipe.
    EXPECT_EQ(installed, 0);
    const bool reached =
        installed == 0 && Eventually([&] { return RawServiceClient(endpoint).connected(); });
    EXPECT_TRUE(reached);
    if (reached) {
        RawServiceClient client(endpoint);
        EXPECT_TRUE(IsSuccess(client.call(method::kGetVpnStatus), EncodableValue(false)));
        EXPECT_TRUE(IsSuccess(client.call(method::kStopVpn), {}));
    }
    // Removed whatever happened: an automatic service left in the prefix would start with Wine.
    // The manager's stop control ended it: its pipe is gone.
    EXPECT_EQ(RunHostd({"--uninstall", "--name", name}), 0);
    EXPECT_FALSE(Registered(name).has_value());
    EXPECT_FALSE(RawServiceClient(endpoint).connected());

    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(registration->account, L"LocalSystem");
    for (const std::string& option : {std::string("--endpoint"), endpoint, std::string("--name"),
                                      name, std::string("--skip-install-check")}) {
        EXPECT_NE(
            registration->commandLine.find(L"\"" + std::filesystem::path(option).wstring() + L"\""),
            std::wstring::npos)
            << option;
    }
    // The command itself is not passed on ("--install-dir" is).
    EXPECT_EQ(registration->commandLine.find(L"\"--install\""), std::wstring::npos);
}

}  // namespace
}  // namespace quorv::test
