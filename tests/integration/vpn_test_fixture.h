#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/native_logger.h"
#include "tests/integration/private_network.h"
#include "tests/integration/vpn_host.h"

namespace quorv::test {

// A host on a fresh install folder with its own log; the stand-in's variables are cleared.
class VpnTestFixture : public ::testing::Test {
protected:
    VpnTestFixture()
        : logger_([this] { return folder_.userDirectory().string(); },
                  [this] { return folder_.root().string(); },
                  [] { return std::chrono::system_clock::now(); }),
          options_(TestOptions(folder_)) {
        logger_.Initialize();
    }

    VpnHost& host() {
        if (!host_) {
            host_ = std::make_unique<VpnHost>(options_, logger_);
        }
        return *host_;
    }

    engine::MethodReply start() {
        return host().call("start_vpn", StartArguments(folder_.configPath()));
    }
    std::string capturedOutput() {
        const engine::MethodReply reply = host().call("get_vpn_error");
        const auto* success = std::get_if<engine::MethodSuccess>(&reply);
        const auto* text = success != nullptr ? success->value.getIf<std::string>() : nullptr;
        if (text != nullptr) {
            return *text;
        }
        // Appended, not "<" + ...: GCC 12 at -O3 reports a false -Wrestrict inside that operator+.
        std::string described = "<";
        described += Describe(reply);
        described += '>';
        return described;
    }
    std::string log() const { return ReadFile(logger_.log_file_path()); }
    std::filesystem::path pidFile() const { return folder_.root() / "sing-box.pid"; }

    // Waits for a condition the stand-in reaches by itself (output arriving, a device coming
    // up); gives up after a long time so a fault fails instead of hanging.
    static bool Eventually(const std::function<bool()>& condition) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    InstallFolder folder_;
    FakeSingBoxEnvironment fake_;
    host::NativeLogger logger_;
    host::VpnManagerOptions options_;
    std::unique_ptr<VpnHost> host_;
};

}  // namespace quorv::test
